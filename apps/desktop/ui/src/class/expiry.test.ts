import { describe, expect, it } from "vitest";
import { initialRootState, type RootState } from "../console/state";
import { testConsole } from "../testing/fakes";
import { disconnectedClassConnection } from "./connection";
import { handleClassExpiry } from "./expiry";
import {
  CLASS_CONNECTION_EXPIRED_TEXT,
  CLASS_PASSWORD_EXPIRED_TEXT,
  classExpiredMessage,
  isClassExpiredText,
} from "./expiryText";

describe("isClassExpiredText and classExpiredMessage", () => {
  it.each([
    ["Class password session expired. Reconnect.", true, CLASS_PASSWORD_EXPIRED_TEXT],
    ["CLASS PASSWORD SESSION EXPIRED", true, CLASS_PASSWORD_EXPIRED_TEXT],
    ["Please reconnect with username and password", true, CLASS_PASSWORD_EXPIRED_TEXT],
    ["Class session expired; reconnect", true, CLASS_CONNECTION_EXPIRED_TEXT],
    ["Refresh token expired; reconnect Class", true, CLASS_CONNECTION_EXPIRED_TEXT],
    ["Please reconnect Class.", true, CLASS_CONNECTION_EXPIRED_TEXT],
    ["Reconnect Class for this business", false, CLASS_CONNECTION_EXPIRED_TEXT],
    ["Grant must be reconnected for this business", false, CLASS_CONNECTION_EXPIRED_TEXT],
    ["Fund not found", false, CLASS_CONNECTION_EXPIRED_TEXT],
  ])("%s", (text, expired, message) => {
    expect(isClassExpiredText(text)).toBe(expired);
    expect(classExpiredMessage(text)).toBe(message);
  });
});

describe("handleClassExpiry", () => {
  const loaded: RootState = {
    ...initialRootState,
    status: { kind: "loading" },
    class: { ...initialRootState.class, connection: { ...disconnectedClassConnection, connected: true }, connectMode: "oauth" },
    businesses: {
      businessDirectory: [{ businessCode: "A", businessName: "Alpha", permissions: { canReadFunds: true, canUpdateFunds: false } }],
      reconnectRequiredBusinesses: [{ businessCode: "B", businessName: "Beta" }],
      selectedBusinessCodes: ["A"],
      businessSearch: "alp",
    },
    entities: {
      ...initialRootState.entities,
      entityRows: [{ businessCode: "A", businessName: "Alpha", fundId: "F1", fundName: "Fund", entityType: "T", status: "S" }],
      entitySearch: "fu",
      entitiesLoading: true,
      detailsOpen: true,
    },
  };

  it.each<[string, unknown, string, "password" | "oauth" | null, string | null]>([
    ["a password expiry", new Error("Class password session expired"), "fallback", "password", CLASS_PASSWORD_EXPIRED_TEXT],
    ["an OAuth expiry", new Error("class session expired; reconnect"), "fallback", "oauth", CLASS_CONNECTION_EXPIRED_TEXT],
    ["a failure that is not an error tests the fallback", "reconnect class", "Please reconnect Class", "oauth", CLASS_CONNECTION_EXPIRED_TEXT],
    ["a failure that is not an error ignores its own text", "class password session expired", "Failed.", null, null],
    ["a business grant is not the connection", new Error("Reconnect Class for this business"), "fallback", null, null],
  ])("%s", (_name, failure, fallback, mode, message) => {
    const app = testConsole({}, loaded);
    const handled = handleClassExpiry(app, failure, fallback);
    const state = app.store.get();
    expect(handled).toBe(mode !== null);
    if (mode === null) {
      expect(state).toBe(loaded);
      return;
    }
    expect(state.class.connectMode).toBe(mode);
    expect(state.class.connection).toEqual(disconnectedClassConnection);
    expect(state.status).toEqual({ kind: "error", message });
    expect(state.businesses).toEqual({
      businessDirectory: [],
      reconnectRequiredBusinesses: [],
      selectedBusinessCodes: [],
      businessSearch: "alp",
    });
    expect(state.entities).toEqual({ ...initialRootState.entities, entitySearch: "fu", entitiesLoading: true });
  });
});
