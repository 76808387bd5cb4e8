import type { UpdatesSlice } from "./state";

// The place of the update banner under the top bar, on both screens. The update
// checking issue renders the notices of each state here; until then the state
// stays idle and the region shows nothing.
export function UpdateBannerSlot({ updates }: { updates: UpdatesSlice }) {
  if (updates.state.kind === "idle") return null;
  return <div class="update-banner-region" data-testid="update-banner-region" />;
}
