// The URL attributes both conversions rewrite on the HTML text itself: `src`
// of `img` and `href` of `a`, quoted with " or '. Tag and attribute names
// match in any case; quoted values are skipped whole, so a "src=" inside an
// `alt` text is never taken for the attribute.

export type UrlTag = "img" | "a";

const URL_TAGS = /<(img|a)(?=[\s/>])((?:[^>"']|"[^"]*"|'[^']*')*)>/gi;
const ATTRIBUTE = /([^\s"'>/=]+)(?:(\s*=\s*)(?:"([^"]*)"|'([^']*)'|[^\s"'=<>`]+))?/g;
const URL_ATTRIBUTE: Record<UrlTag, string> = { img: "src", a: "href" };

const ATTRIBUTE_ENTITY = /&(amp|quot|apos|lt|gt|#39|#x27);/gi;
const ENTITY_TEXT: Record<string, string> = { amp: "&", quot: '"', apos: "'", lt: "<", gt: ">", "#39": "'", "#x27": "'" };

/** The entities that browsers and the Markdown converter write inside attribute values. */
function decodeAttributeValue(value: string): string {
  return value.includes("&") ? value.replace(ATTRIBUTE_ENTITY, (_, name: string) => ENTITY_TEXT[name.toLowerCase()]!) : value;
}

/** What an inserted value needs inside a quoted attribute. */
export function escapeAttributeValue(value: string): string {
  return value.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/'/g, "&#39;").replace(/</g, "&lt;");
}

/**
 * Replaces each quoted URL attribute value for which rewrite returns text;
 * null keeps the value as written. rewrite sees the value decoded; what it
 * returns is escaped again and keeps the original quote character.
 */
export function rewriteUrlAttributes(html: string, rewrite: (tag: UrlTag, value: string) => string | null): string {
  return html.replace(URL_TAGS, (whole: string, tagName: string, attributes: string) => {
    const tag = tagName.toLowerCase() as UrlTag;
    const wanted = URL_ATTRIBUTE[tag];
    let changed = false;
    const rewritten = attributes.replace(
      ATTRIBUTE,
      (attribute: string, name: string, equals: string | undefined, doubleQuoted: string | undefined, singleQuoted: string | undefined) => {
        const value = doubleQuoted ?? singleQuoted;
        if (value === undefined || name.toLowerCase() !== wanted) return attribute;
        const replacement = rewrite(tag, decodeAttributeValue(value));
        if (replacement === null) return attribute;
        changed = true;
        const quote = doubleQuoted !== undefined ? '"' : "'";
        return `${name}${equals}${quote}${escapeAttributeValue(replacement)}${quote}`;
      },
    );
    return changed ? `<${tagName}${rewritten}>` : whole;
  });
}
