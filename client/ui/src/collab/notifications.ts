// The notification switches the settings screen reads and writes. This
// module answers as a workstation with desktop notifications off and not
// permitted; the workspace's notifications replace it with the real ones
// (local storage and the system's permission) under the same signatures.

export type PermissionAnswer = "granted" | "denied" | "default";

export function readToastsEnabled(): boolean {
  return false;
}

export function storeToastsEnabled(_enabled: boolean): void {}

export async function isOsPermissionGranted(): Promise<boolean> {
  return false;
}

export async function requestOsPermission(): Promise<PermissionAnswer> {
  return "denied";
}

export function clearWelcomePromptShown(): void {}

/** As if the welcome card had been answered: with notifications off there is nothing to offer. */
export function readWelcomePromptShown(): boolean {
  return true;
}

/** The operations the settings screen uses, as one value a test can replace. */
export const notifications = {
  readToastsEnabled,
  storeToastsEnabled,
  isOsPermissionGranted,
  requestOsPermission,
  clearWelcomePromptShown,
};

export type Notifications = typeof notifications;
