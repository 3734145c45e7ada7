// Renames words in the interface's identifiers, so that code says one word
// per concept: "docket" (the clinic's word, kept in every text the user
// reads) becomes "notebook", the server's word, and `vaultPath` becomes
// `serverUrl`, what it holds. Only identifiers change, and the files named
// after them (with the imports that name those files), and where a comment
// or client/README.md names one in backticks, or a string or a comment names
// a compound one (a log target, a test's title). The texts the user reads (plain words) and the
// server's snake_case field names stay as they are.
//
// It renames nothing where the new name would take the place of a name
// already seen at that spot (a local of that name in scope, a member of
// that name beside it): it lists those and exits 1 before writing anything.
// Run it again after other work lands; a second run finds nothing to do.
//
//     node build-support/renameWords.mjs          # from client/ui: rename
//     node build-support/renameWords.mjs --check  # list what it would rename, exit 1 if any

import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import ts from "typescript";

const UI = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const FOLDERS = ["src", "e2e", "bench", "build-support"];
const SUFFIXES = [".ts", ".tsx", ".mjs", ".js"];
/** Prose that names code in backticks. */
const DOCUMENTS = [path.join(UI, "..", "README.md")];

/** The renames, in order; each maps a whole identifier or a word inside one. */
const RULES = [
  (name) => (name === "vaultPath" ? "serverUrl" : name),
  (name) => name.replace(/docket/g, "notebook").replace(/Docket/g, "Notebook").replace(/DOCKET/g, "NOTEBOOK"),
];

/**
 * The server's field names (snake_case, lower case) are its vocabulary, not
 * ours; a JSX attribute with a dash ("data-docket-id") is the page's, which
 * selectors and style sheets name in strings.
 */
const isWireName = (name) => /^[a-z0-9]+(_[a-z0-9]+)+$/.test(name) || name.includes("-");

function renamed(name) {
  if (isWireName(name)) return name;
  return RULES.reduce((current, rule) => rule(current), name);
}

/** A name in backticks, dotted parts each renamed: `docketFlows.ts`, `props.docketId`. */
function renamedQuotes(text) {
  return text.replace(/`([A-Za-z_$][\w$]*(?:\.[\w$]+)*)`/g, (_, quoted) => "`" + quoted.split(".").map(renamed).join(".") + "`");
}

/**
 * The compound names inside a string (a log target "ShareDocketModal.grant",
 * a test's title "renameDocket"): words with a capital inside, which no text
 * the user reads has. Plain words ("docket", "Docket") stay.
 */
function renamedInString(text) {
  return text.replace(/[A-Za-z_$][\w$]*/g, (word) => (/[a-z0-9][A-Z]/.test(word) ? renamed(word) : word));
}

function sourceFiles() {
  const files = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== "node_modules") walk(full);
      } else if (SUFFIXES.some((suffix) => entry.name.endsWith(suffix)) && !entry.name.endsWith(".d.ts")) {
        files.push(full);
      }
    }
  };
  for (const folder of FOLDERS) walk(path.join(UI, folder));
  return files.filter((file) => file !== new URL(import.meta.url).pathname);
}

/** The module specifier a string literal holds, when it is one: import, export, import(), vi.mock(). */
function isModuleSpecifier(node) {
  const parent = node.parent;
  if (!parent) return false;
  if ((ts.isImportDeclaration(parent) || ts.isExportDeclaration(parent)) && parent.moduleSpecifier === node) return true;
  if (ts.isCallExpression(parent) && parent.arguments[0] === node) {
    const callee = parent.expression;
    if (callee.kind === ts.SyntaxKind.ImportKeyword) return true;
    if (ts.isPropertyAccessExpression(callee) && ts.isIdentifier(callee.expression) && callee.expression.text === "vi") return true;
  }
  return false;
}

function renamedSpecifier(spec) {
  if (!spec.startsWith(".")) return spec;
  const parts = spec.split("/");
  parts[parts.length - 1] = renamed(parts[parts.length - 1]);
  return parts.join("/");
}

/** A name the new one would meet at this spot: a value or type in scope, or a member of the same object. */
function clash(checker, node, name, next) {
  const symbol = checker.getSymbolAtLocation(node);
  const parent = node.parent;
  const isMember =
    (ts.isPropertyAccessExpression(parent) && parent.name === node) ||
    ts.isPropertySignature(parent) ||
    ts.isPropertyDeclaration(parent) ||
    ts.isPropertyAssignment(parent) ||
    ts.isMethodDeclaration(parent) ||
    ts.isMethodSignature(parent) ||
    ts.isJsxAttribute(parent);
  if (isMember) {
    const owner =
      ts.isPropertyAccessExpression(parent) ? checker.getTypeAtLocation(parent.expression)
      : ts.isJsxAttribute(parent) ? null
      : symbol?.parent ? checker.getDeclaredTypeOfSymbol(symbol.parent)
      : null;
    const other = owner?.getProperty?.(next);
    return other !== undefined && other !== symbol ? `a member ${next} beside ${name}` : null;
  }
  const flags = ts.SymbolFlags.Value | ts.SymbolFlags.Type | ts.SymbolFlags.Namespace;
  const other = checker.getSymbolsInScope(node, flags).find((candidate) => candidate.name === next);
  if (other === undefined) return null;
  // The same name declared by this rename elsewhere in scope is the rename itself, not a clash.
  const declaredAs = other.declarations?.[0];
  const otherName = declaredAs && ts.getNameOfDeclaration(declaredAs);
  if (otherName && ts.isIdentifier(otherName) && otherName.text !== next) return null;
  return other !== symbol ? `${next} already in scope where ${name} is used` : null;
}

function main() {
  const check = process.argv.includes("--check");
  const files = sourceFiles();
  const config = ts.getParsedCommandLineOfConfigFile(path.join(UI, "tsconfig.json"), {}, { ...ts.sys, onUnRecoverableConfigFileDiagnostic: () => undefined });
  const program = ts.createProgram(files, { ...config.options, allowJs: true, noEmit: true });
  const checker = program.getTypeChecker();
  const edits = new Map();
  const clashes = [];
  for (const file of files) {
    const source = program.getSourceFile(file);
    if (!source) continue;
    const changes = [];
    const comments = new Map();
    const text = source.getFullText();
    const visit = (node) => {
      for (const range of [...(ts.getLeadingCommentRanges(text, node.getFullStart()) ?? []), ...(ts.getTrailingCommentRanges(text, node.getEnd()) ?? [])]) {
        comments.set(range.pos, range);
      }
      if (ts.isIdentifier(node) || ts.isPrivateIdentifier(node)) {
        const next = renamed(node.text);
        if (next !== node.text) {
          const problem = clash(checker, node, node.text, next);
          const { line } = source.getLineAndCharacterOfPosition(node.getStart(source));
          if (problem) clashes.push(`${path.relative(UI, file)}:${line + 1}: ${problem}`);
          changes.push({ start: node.getStart(source), end: node.getEnd(), text: next });
        }
      } else if (ts.isStringLiteral(node) && isModuleSpecifier(node)) {
        const next = renamedSpecifier(node.text);
        if (next !== node.text) changes.push({ start: node.getStart(source) + 1, end: node.getEnd() - 1, text: next });
      } else if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node) || ts.isTemplateHead(node) || ts.isTemplateMiddle(node) || ts.isTemplateTail(node)) {
        // The raw source between the quotes, so that escapes stay as written.
        const raw = source.text.slice(node.getStart(source), node.getEnd());
        const next = renamedInString(raw);
        if (next !== raw) changes.push({ start: node.getStart(source), end: node.getEnd(), text: next });
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
    for (const range of comments.values()) {
      const comment = text.slice(range.pos, range.end);
      const next = renamedInString(renamedQuotes(comment));
      if (next !== comment) changes.push({ start: range.pos, end: range.end, text: next });
    }
    if (changes.length > 0) edits.set(file, changes);
  }
  for (const document of DOCUMENTS) {
    const before = readFileSync(document, "utf8");
    const after = renamedQuotes(before);
    if (after !== before) edits.set(document, [{ start: 0, end: before.length, text: after }]);
  }
  const moves = files.filter((file) => renamed(path.basename(file)) !== path.basename(file));
  if (check) {
    for (const [file, changes] of edits) console.log(`${path.relative(UI, file)}: ${changes.length} to rename`);
    for (const file of moves) console.log(`${path.relative(UI, file)}: to move`);
    for (const problem of clashes) console.log(`clash: ${problem}`);
    return edits.size + moves.length > 0 ? 1 : 0;
  }
  if (clashes.length > 0) {
    for (const problem of clashes) console.error(`clash: ${problem}`);
    console.error(`${clashes.length} clashes: nothing written`);
    return 1;
  }
  for (const [file, changes] of edits) {
    let text = readFileSync(file, "utf8");
    for (const change of changes.sort((a, b) => b.start - a.start)) text = text.slice(0, change.start) + change.text + text.slice(change.end);
    writeFileSync(file, text);
  }
  for (const file of moves) {
    const target = path.join(path.dirname(file), renamed(path.basename(file)));
    execFileSync("git", ["mv", file, target], { cwd: UI });
  }
  console.log(`renamed in ${edits.size} files, moved ${moves.length} files`);
  return 0;
}

process.exit(main());
