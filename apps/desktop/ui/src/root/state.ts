// The console's one root state: the root's own session, status and account
// slices, and one slice per working area.
import type { AccountProfile } from "./profile";
import { initialBusinessesSlice, type BusinessesSlice } from "./businessState";
import { initialClassSlice, type ClassSlice } from "./classState";
import { initialEntitiesSlice, type EntitiesSlice } from "./entityState";
import type { DesktopAuthSession } from "../session/session";
import { initialUpdatesSlice, type UpdatesSlice } from "./updateState";

export type AuthState =
  | { kind: "signed_out" }
  | { kind: "signing_in" }
  | { kind: "signed_in"; session: DesktopAuthSession };

export type ConsoleStatus =
  | { kind: "idle" }
  | { kind: "loading" }
  | { kind: "ready" }
  // `retry`: the banner offers Retry, which runs the failed loads again.
  | { kind: "error"; message: string; retry?: boolean };

export interface SessionSlice {
  auth: AuthState;
  // Shown on the signed-out screen in preference to the status message.
  signedOutNotice: string | null;
  // Counts every start and end of a session; an answer begun under another
  // generation belongs to a session that is over (see loads.ts).
  generation: number;
}

export interface AccountSlice {
  profile: AccountProfile | null;
  menuOpen: boolean;
  deletionRunning: boolean;
}

export interface RootState {
  session: SessionSlice;
  status: ConsoleStatus;
  account: AccountSlice;
  updates: UpdatesSlice;
  class: ClassSlice;
  businesses: BusinessesSlice;
  entities: EntitiesSlice;
}

export const initialRootState: RootState = {
  session: { auth: { kind: "signed_out" }, signedOutNotice: null, generation: 0 },
  status: { kind: "idle" },
  account: { profile: null, menuOpen: false, deletionRunning: false },
  updates: initialUpdatesSlice,
  class: initialClassSlice,
  businesses: initialBusinessesSlice,
  entities: initialEntitiesSlice,
};

// The session in hand: only while signed in.
export function sessionInHand(state: RootState): DesktopAuthSession | null {
  return state.session.auth.kind === "signed_in" ? state.session.auth.session : null;
}
