// The Class connection record the service answers GET "/api/class/connection" with.

export interface ClassOauthGrant {
  businessCode: string;
  businessName: string;
  grantedAt: string;
  lastRefreshedAt?: string | null;
  nextRefreshAt?: string | null;
  reconnectRequired?: boolean;
}

export interface ClassConnection {
  connected: boolean;
  expiresAt: string | null;
  scopes: unknown[];
  selectedBusinessCode: string | null;
  reconnectRequired: boolean;
  reconnectRequiredBusinessCodes: string[];
  isSingleBusinessGrant?: boolean;
  classUsername: string | null;
  connectedAt: string | null;
  oauthGrants?: ClassOauthGrant[];
}

export type ConnectMode = "oauth" | "password";

// What the console itself records after a disconnect or an expired connection.
export const disconnectedClassConnection: Readonly<ClassConnection> = Object.freeze({
  connected: false,
  expiresAt: null,
  scopes: [],
  selectedBusinessCode: null,
  reconnectRequired: false,
  reconnectRequiredBusinessCodes: [],
  isSingleBusinessGrant: false,
  classUsername: null,
  connectedAt: null,
  oauthGrants: [],
});

export interface ClassSlice {
  connection: ClassConnection | null;
  connectMode: ConnectMode;
  usernameInput: string;
  passwordInput: string;
  passwordConnecting: boolean;
}

export const initialClassSlice: ClassSlice = {
  connection: null,
  connectMode: "oauth",
  usernameInput: "",
  passwordInput: "",
  passwordConnecting: false,
};
