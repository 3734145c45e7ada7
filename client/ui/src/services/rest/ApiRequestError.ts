/** A reply that was not 2xx: the server's code (or "error") and its message (or the status text). */
export class ApiRequestError extends Error {
  readonly status: number;
  readonly code: string;

  constructor(status: number, code: string, message: string) {
    super(message);
    // Logs and generic handlers show the name; keep it ours rather than "Error".
    this.name = "ApiRequestError";
    this.status = status;
    this.code = code;
  }
}
