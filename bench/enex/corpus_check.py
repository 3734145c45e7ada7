#!/usr/bin/env python3
"""Imports a folder of real ENEX exports through the real server and compares
what it stored with a reading of each file made here, independent of the
server's own ENEX code.

For every *.enex file below CORPUS (each in a fresh server on an empty data
folder, uploaded to POST /api/admin/import-enex like the interface does):
  - notes: how many the file holds (a `note` element with a `title`) against
    how many the server stored, and one error entry for each note it could not
    store;
  - words: the words of each note's title, text (tags stripped, entities
    decoded, the exporter's task placeholder and encrypted passages left
    out) and task titles,
    against the words of the stored Markdown; a word counts as lost when the
    stored note has fewer of it than the file;
  - titles, tags, created and updated dates as the file gives them;
  - attachments: each one's bytes (MD5 and size) against the stored ones.
It prints one line per file with a difference and the totals; --show FILE
prints each note's stored body beside its expected words.

Usage (from the repository root, after a build):
  bench/enex/corpus_check.py CORPUS [--server build/server/velmora-server]
      [--only SUBSTRING] [--show SUBSTRING] [--json OUT]
"""

import argparse
import base64
import collections
import datetime
import hashlib
import html
import html.parser
import json
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from server_process import ServerProcess  # noqa: E402

EMAIL = "corpus@clinic.test"
PASSWORD = "corpus admin password"
WORD = re.compile(r"[^\W_]+")

# The reading here: lenient on purpose, as real exports are not always
# well-formed XML. A note is the text between `<note>` and `</note>` outside
# the content's CDATA.
CONTENT = re.compile(r"<content>(.*?)</content>", re.S)
NOTE = re.compile(r"<note>(.*?)</note>", re.S)
TASK = re.compile(r"<task>(.*?)</task>", re.S)
RESOURCE = re.compile(r"<resource>(.*?)</resource>", re.S)


def field(text, name):
    found = re.search(rf"<{name}>(.*?)</{name}>", text, re.S)
    return None if found is None else xml_text(found.group(1))


def xml_text(raw):
    """Text of an element body: CDATA kept as is, entities decoded."""
    out = []
    for chunk in re.split(r"(<!\[CDATA\[.*?\]\]>)", raw, flags=re.S):
        if chunk.startswith("<![CDATA["):
            out.append(chunk[9:-3])
        else:
            out.append(html.unescape(re.sub(r"<[^>]*>", "", chunk)))
    return "".join(out)


def content_body(raw):
    """The ENML of a `content` body: its outer CDATA (or escaped text)."""
    raw = raw.strip()
    if raw.startswith("<![CDATA["):
        end = raw.rfind("]]>")
        return raw[9:end if end >= 0 else len(raw)]
    return html.unescape(raw)


class EnmlText(html.parser.HTMLParser):
    """Words of an ENML document as a reader sees them: text of inline
    elements runs on (`<span>a</span><span>b</span>` reads "ab"), block
    elements and line breaks separate words. The exporter's placeholder for a
    task group (a div whose style says --en-task-group:true) is left out."""

    INLINE = {"a", "abbr", "b", "big", "cite", "code", "del", "dfn", "em", "font", "i", "ins", "kbd", "q", "s",
              "samp", "small", "span", "strike", "strong", "sub", "sup", "tt", "u", "var", "bdo", "acronym"}
    VOID = {"br", "hr", "img", "en-media", "en-todo", "col", "input", "meta", "link", "area", "wbr"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text = []
        self.skip_depth = 0
        self.stack = []

    @property
    def words(self):
        return WORD.findall("".join(self.text))

    def handle_starttag(self, tag, attrs):
        if tag not in self.INLINE:
            self.text.append(" ")
        if tag in self.VOID:
            return
        style = dict(attrs).get("style") or ""
        # An encrypted passage becomes a marker by design: its cipher text
        # is no word of the note.
        skipping = self.skip_depth > 0 or tag == "en-crypt" or "--en-task-group:true" in style.replace(" ", "")
        self.stack.append((tag, skipping))
        if skipping:
            self.skip_depth += 1

    def handle_startendtag(self, tag, attrs):
        if tag not in self.INLINE:
            self.text.append(" ")

    def handle_endtag(self, tag):
        if tag not in self.INLINE:
            self.text.append(" ")
        for index in range(len(self.stack) - 1, -1, -1):
            if self.stack[index][0] == tag:
                for _name, skipping in self.stack[index:]:
                    if skipping:
                        self.skip_depth -= 1
                del self.stack[index:]
                return

    def handle_data(self, data):
        if self.skip_depth == 0:
            self.text.append(data)


def enml_words(enml):
    enml = re.sub(r"<\?xml.*?\?>", "", enml, flags=re.S)
    enml = re.sub(r"<!DOCTYPE.*?>", "", enml, flags=re.S)
    # Nested CDATA sections some exports write inside the content: their
    # text belongs to the note.
    enml = re.sub(r"<!\[CDATA\[(.*?)\]\]>", lambda m: html.escape(m.group(1)), enml, flags=re.S)
    enml = enml.replace("<![CDATA[", "").replace("]]>", "")
    enml = re.sub(r"<(style|script)\b.*?</\1\s*>", " ", enml, flags=re.S | re.I)
    # A tag the file breaks off (a cut export) is no text.
    enml = re.sub(r"<[A-Za-z][^>]*$", "", enml)
    parser = EnmlText()
    parser.feed(enml)
    parser.close()
    return parser.words


def enex_date(text):
    if not text:
        return None
    text = text.strip()
    try:
        return datetime.datetime.strptime(text[:16], "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
    except ValueError:
        return None


def read_file(path):
    """The notes of one file as this reading sees them."""
    text = path.read_text(encoding="utf-8", errors="replace")
    # Hide the content bodies while finding notes: a content may hold
    # anything, even `</note>`.
    contents = []

    def stash(match):
        contents.append(match.group(1))
        return f"<content>\x00{len(contents) - 1}\x00</content>"

    masked = CONTENT.sub(stash, text)
    notes = []
    for match in NOTE.finditer(masked):
        raw = match.group(1)
        body_ref = re.search(r"<content>\x00(\d+)\x00</content>", raw)
        enml = content_body(contents[int(body_ref.group(1))]) if body_ref else ""
        without_children = TASK.sub("", RESOURCE.sub("", raw))
        title = field(without_children, "title") or ""
        tasks = [field(task, "title") or "" for task in TASK.findall(raw)]
        resources = []
        for resource in RESOURCE.findall(raw):
            data = re.search(r"<data[^>]*>(.*?)</data>", resource, re.S)
            data = data.group(1) if data else ""
            data = re.sub(r"<!\[CDATA\[|\]\]>|\s", "", data)
            try:
                blob = base64.b64decode(data + "=" * (-len(data) % 4))
            except ValueError:
                blob = None
            if blob is not None and not blob:
                continue  # no bytes: the import skips it by design
            resources.append({
                "md5": hashlib.md5(blob).hexdigest() if blob is not None else None,
                "size": len(blob) if blob is not None else None,
                "file_name": field(resource, "file-name"),
                "mime": (field(resource, "mime") or "").strip(),
            })
        tags = [xml_text(tag) for tag in re.findall(r"<tag>(.*?)</tag>", without_children, re.S)]
        notes.append({
            "title": title,
            "words": WORD.findall(title) + enml_words(enml) + [w for t in tasks for w in WORD.findall(t)],
            "tags": tags,
            "created": enex_date(field(without_children, "created")),
            "updated": enex_date(field(without_children, "updated")),
            "resources": resources,
        })
    return notes


class Server(ServerProcess):
    def __init__(self, binary, data_dir):
        super().__init__(binary, data_dir, args=["--bootstrap-admin-email", EMAIL, "--bootstrap-admin-password", PASSWORD])
        self.started()
        self.token = self.request("POST", "/api/auth/login", {"email": EMAIL, "password": PASSWORD}, auth=False)["token"]

    def request(self, method, path, body=None, auth=True, raw=False, timeout=60):
        headers = {}
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["content-type"] = "application/json"
        if auth:
            headers["authorization"] = f"Bearer {self.token}"
        request = urllib.request.Request(self.url(path), data=data, headers=headers, method=method)
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            payload = reply.read()
            return payload if raw else json.loads(payload)

    def upload(self, path):
        done = subprocess.run(
            ["curl", "-s", "-S", "--max-time", "300", "-w", "\n%{http_code}", "-H", f"authorization: Bearer {self.token}",
             "-F", f"file=@{path};type=application/xml", "-F", "notebook_name=Corpus",
             self.url("/api/admin/import-enex?job_id=corpus-1")], capture_output=True, text=True)
        body, _, status = done.stdout.rpartition("\n")
        return status, body


def listed(reply, key):
    return reply if isinstance(reply, list) else reply.get(key, [])


def stored_notes(server, result):
    notes = []
    for notebook in result.get("notebooks", []):
        reply = server.request("GET", f"/api/notebooks/{notebook['notebook_id']}/notes")
        for item in listed(reply, "notes"):
            note = server.request("GET", f"/api/notes/{item['id']}")
            attachments = []
            for attachment in listed(server.request("GET", f"/api/notes/{item['id']}/attachments"), "attachments"):
                blob = server.request("GET", f"/api/attachments/{attachment['id']}", raw=True)
                attachments.append({"md5": hashlib.md5(blob).hexdigest(), "size": len(blob),
                                    "file_name": attachment.get("filename")})
            note["_attachments"] = attachments
            notes.append(note)
    return notes


def parse_time(value):
    if value is None:
        return None
    if isinstance(value, (int, float)):
        return datetime.datetime.fromtimestamp(value / (1000 if value > 1e11 else 1), datetime.timezone.utc)
    try:
        return datetime.datetime.fromisoformat(str(value).replace("Z", "+00:00"))
    except ValueError:
        return None


def lost_words(words, markdown):
    """The words of `words` the Markdown does not hold. Markup may split what
    the reader sees as one word (`[a](x)[b](y)` reads "ab"), so a word of
    three letters or more missing as a token still counts when the text,
    its link targets and markup signs taken out, holds it as often."""
    missing = collections.Counter(words) - collections.Counter(WORD.findall(markdown))
    flat = re.sub(r"[\[\]*_~`\\]", "", re.sub(r"\]\([^)\s]*\)", "]", markdown))
    for word in list(missing):
        if len(word) >= 3 and flat.count(word) >= collections.Counter(words)[word]:
            del missing[word]
    return missing


def pair(expected, stored):
    """Pairs each expected note with a stored one of the same title (the
    one sharing the most words), leaving the rest unpaired."""
    left = list(stored)
    pairs = []
    for note in expected:
        same = [s for s in left if " ".join(s.get("title", "").split()) == " ".join(note["title"].split())]
        if not same:
            pairs.append((note, None))
            continue
        want = collections.Counter(note["words"])
        best = max(same, key=lambda s: sum((want & collections.Counter(WORD.findall(s.get("title", "") + " " + s.get("body", "")))).values()))
        left.remove(best)
        pairs.append((note, best))
    # A note whose title the import had to change (none in the file, say)
    # pairs with the stored note sharing most of its words.
    for index, (note, got) in enumerate(pairs):
        if got is None and left:
            want = collections.Counter(note["words"])
            best = max(left, key=lambda s: sum((want & collections.Counter(WORD.findall(s.get("body", "")))).values()))
            if sum((want & collections.Counter(WORD.findall(best.get("body", "")))).values()) > 0:
                left.remove(best)
                pairs[index] = (note, best)
    return pairs, left


def check_file(server_binary, path, show):
    expected = read_file(path)
    work = Path(tempfile.mkdtemp(prefix="velmora-corpus-"))
    server = Server(server_binary, work / "data")
    try:
        status, body = server.upload(path)
        try:
            result = json.loads(body)
        except ValueError:
            result = {}
        stored = stored_notes(server, result) if status == "200" else []
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)

    report = {"file": str(path), "status": status, "expected": len(expected), "stored": len(stored),
              "errors": result.get("error_details", []), "words": 0, "lost": 0, "lost_words": [],
              "attachments": 0, "attachments_exact": 0, "problems": []}
    pairs, extra = pair(expected, stored)
    for note, got in pairs:
        report["words"] += len(note["words"])
        report["attachments"] += len(note["resources"])
        if got is None:
            report["lost"] += len(note["words"])
            report["problems"].append(f"not stored: note {note['title']!r} ({len(note['words'])} words)")
            continue
        if " ".join(note["title"].split()) != " ".join(got.get("title", "").split()) and note["title"].strip():
            report["problems"].append(f"title {note['title']!r} stored as {got.get('title')!r}")
        missing = lost_words(note["words"], got.get("title", "") + "\n" + got.get("body", ""))
        if missing:
            report["lost"] += sum(missing.values())
            report["lost_words"].append((note["title"], sorted(missing.elements())[:20]))
        if show and show in str(path):
            print(f"--- {note['title']!r}\n{got.get('body', '')}\n--- expected: {' '.join(note['words'])}\n")
        if sorted(note["tags"]) != sorted(got.get("tags", [])):
            report["problems"].append(f"tags of {note['title']!r}: {note['tags']} -> {got.get('tags')}")
        for name in ("created", "updated"):
            want = note[name]
            have = got.get(name + "_at", got.get(name))
            if want is not None and parse_time(have) != want:
                report["problems"].append(f"{name} of {note['title']!r}: {want} -> {have}")
        wanted = collections.Counter((r["md5"], r["size"]) for r in note["resources"])
        got_att = collections.Counter((a["md5"], a["size"]) for a in got["_attachments"])
        exact = sum((wanted & got_att).values())
        report["attachments_exact"] += exact
        if exact != len(note["resources"]) or len(got["_attachments"]) != len(note["resources"]):
            report["problems"].append(f"attachments of {note['title']!r}: {len(note['resources'])} in the file, "
                                      f"{len(got['_attachments'])} stored, {exact} exact")
    for got in extra:
        report["problems"].append(f"stored but not expected: {got.get('title')!r}")
    if status != "200":
        report["problems"].append(f"upload answered {status}: {body[:200]}")
    unpaired = sum(1 for _, got in pairs if got is None)
    if len(report["errors"]) < unpaired:
        report["problems"].append(f"{unpaired} notes not stored, {len(report['errors'])} error entries")
    return report


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("corpus", type=Path)
    parser.add_argument("--server", type=Path, default=Path("build/server/velmora-server"))
    parser.add_argument("--only")
    parser.add_argument("--show")
    parser.add_argument("--json", type=Path)
    args = parser.parse_args()

    files = sorted(p for p in args.corpus.rglob("*.enex") if not args.only or args.only in str(p))
    totals = collections.Counter()
    reports = []
    for path in files:
        report = check_file(args.server, path, args.show)
        reports.append(report)
        for key in ("expected", "stored", "words", "lost", "attachments", "attachments_exact"):
            totals[key] += report[key]
        totals["error entries"] += len(report["errors"])
        name = path.relative_to(args.corpus)
        if report["lost"] or report["problems"] or report["errors"]:
            print(f"{name}: notes {report['stored']}/{report['expected']}, words lost {report['lost']}/{report['words']}, "
                  f"attachments {report['attachments_exact']}/{report['attachments']}")
            for title, words in report["lost_words"]:
                print(f"    lost in {title!r}: {' '.join(words)}")
            for problem in report["problems"]:
                print(f"    {problem}")
            for entry in report["errors"]:
                print(f"    error entry: {json.dumps(entry, ensure_ascii=False)[:300]}")
    print(f"\n{len(files)} files: notes stored {totals['stored']}/{totals['expected']}, "
          f"words lost {totals['lost']}/{totals['words']}, attachments exact {totals['attachments_exact']}/{totals['attachments']}, "
          f"error entries {totals['error entries']}")
    if args.json:
        args.json.write_text(json.dumps(reports, indent=1, default=str, ensure_ascii=False))


if __name__ == "__main__":
    main()
