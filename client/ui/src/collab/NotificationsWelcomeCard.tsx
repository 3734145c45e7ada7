// Placeholder until the notifications card arrives ([W4] replaces it): draws nothing.

export interface NotificationsWelcomeCardProps {
  onDismiss: () => void;
}

export function NotificationsWelcomeCard(_props: NotificationsWelcomeCardProps) {
  return null;
}
