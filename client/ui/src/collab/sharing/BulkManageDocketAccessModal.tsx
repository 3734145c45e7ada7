// Placeholder until the sharing dialogs arrive ([W4] replaces it): renders nothing,
// with the real inputs so the sidebar's manage mode is wired now.

export interface BulkManageDocketAccessModalProps {
  docketIds: number[];
  docketNamesById: Record<number, string>;
  onClose: () => void;
  /** Awaited after a bulk grant or revoke. */
  onChanged: () => Promise<void>;
}

export function BulkManageDocketAccessModal(_props: BulkManageDocketAccessModalProps) {
  return null;
}
