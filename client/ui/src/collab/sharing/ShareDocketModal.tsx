// Placeholder until the sharing dialogs arrive ([W4] replaces it): renders nothing,
// with the real inputs so the sidebar's menu and its close handling are wired now.

export type ShareDocketVariant = "share" | "manage";

export interface ShareDocketModalProps {
  docketId: number;
  docketName: string;
  variant: ShareDocketVariant;
  onClose: () => void;
}

export function ShareDocketModal(_props: ShareDocketModalProps) {
  return null;
}
