// The two values of the session that the conversions read: the token that
// image URLs carry and the saved server URL whose addresses a save turns back
// into references. The facade installs readers of its store at start-up;
// tests install fixed ones. Until then there is no token and no server.

export interface ConversionSession {
  authToken(): string | null;
  serverUrl(): string;
}

const signedOut: ConversionSession = { authToken: () => null, serverUrl: () => "" };

let current: ConversionSession = signedOut;

export function installConversionSession(session: ConversionSession): void {
  current = session;
}

export function conversionSession(): ConversionSession {
  return current;
}
