// Placeholder until the chat dock arrives ([W4] replaces it): draws nothing.

export interface ChatDockProps {
  currentUserId: string;
  rosterAnchor: { x: number; y: number } | null;
  onOpenSharedTarget: (kind: string, id: string) => void;
}

export function ChatDock(_props: ChatDockProps) {
  return null;
}
