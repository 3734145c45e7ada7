// The editor breaks at run time when two versions of its toolkit's packages
// are installed side by side (each brings its own copy of the document model).
// This reads a package-lock.json and names every @tiptap package installed in
// more than one version.

interface LockFile {
  packages?: Record<string, { version?: string }>;
}

const TIPTAP_PATH = /(?:^|\/)node_modules\/(@tiptap\/[^/]+)$/;

/** "@tiptap/<name>: 3.1.0, 3.2.0" for every package with more than one version; empty when sound. */
export function mixedTiptapVersions(lockText: string): string[] {
  const lock = JSON.parse(lockText) as LockFile;
  const versions = new Map<string, Set<string>>();
  for (const [path, entry] of Object.entries(lock.packages ?? {})) {
    const name = TIPTAP_PATH.exec(path)?.[1];
    if (!name || !entry.version) continue;
    if (!versions.has(name)) versions.set(name, new Set());
    versions.get(name)!.add(entry.version);
  }
  return [...versions]
    .filter(([, found]) => found.size > 1)
    .map(([name, found]) => `${name}: ${[...found].sort().join(", ")}`)
    .sort();
}
