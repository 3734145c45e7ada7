// The thread every signed-in user reads, apart from the hub's context so that
// the pure hub reducer names it without importing React.

export const BROADCAST_THREAD = "__broadcast__";
export const BROADCAST_LABEL = "# All staff";
