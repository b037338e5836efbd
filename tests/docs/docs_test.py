#!/usr/bin/env python3
"""Checks of the documentation as a reader meets it.

  docs_test.py links SOURCE_DIR
      Every relative link and picture in README.md and in every doc/*.md
      page leads to a file of the source tree, and a link with a #fragment
      to a heading of that page (the anchors GitHub makes of headings).
  docs_test.py batch-example SOURCE_DIR SAMPLE_DB BATCH
      The README's batch example, run as written: the sample archive made
      in a temporary folder, the README's addrexport-batch line run there
      with the built programs first on PATH; the exit status the README
      shows after it, every file its --report, --html and --database name
      written, and each line of the section's first text block on its
      standard error.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unicodedata

FENCE = re.compile(r"^(```|~~~)")
LINK = re.compile(r"!?\[([^\]]*)\]\(\s*([^)\s]+)(?:\s+\"[^\"]*\")?\s*\)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1", re.S)


def prose(text):
    """The text outside fenced code blocks and code spans."""
    kept, fenced = [], False
    for line in text.split("\n"):
        if FENCE.match(line.lstrip()):
            fenced = not fenced
            kept.append("")
        elif fenced:
            kept.append("")
        else:
            kept.append(line)
    return CODE_SPAN.sub(" ", "\n".join(kept))


def slug(heading):
    """The anchor GitHub gives a heading: its text in lower case, with
    everything but letters, digits, marks, blanks, hyphens and underscores
    removed and each blank made a hyphen."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = text.replace("`", "").lower()
    kept = []
    for c in text:
        category = unicodedata.category(c)
        if c in "-_ " or category[0] in "LNM":
            kept.append("-" if c == " " else c)
    return "".join(kept)


def anchors(path):
    """Every heading's anchor in a Markdown file, duplicates numbered."""
    seen, result = {}, set()
    fenced = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if FENCE.match(line.lstrip()):
                fenced = not fenced
                continue
            m = None if fenced else re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
            if not m:
                continue
            base = slug(m.group(1))
            n = seen.get(base, 0)
            seen[base] = n + 1
            result.add(base if n == 0 else f"{base}-{n}")
    return result


def pages(root):
    found = [os.path.join(root, "README.md")]
    doc = os.path.join(root, "doc")
    found += sorted(os.path.join(doc, n) for n in os.listdir(doc)
                    if n.endswith(".md"))
    return found


def check_links(root):
    failures, count = [], 0
    for page in pages(root):
        with open(page, encoding="utf-8") as f:
            text = prose(f.read())
        name = os.path.relpath(page, root)
        for m in LINK.finditer(text):
            target = m.group(2)
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                continue  # a web address, not a file of the tree
            count += 1
            line = text.count("\n", 0, m.start()) + 1
            where = f"{name}:{line}: ({target})"
            file_part, _, fragment = target.partition("#")
            resolved = (os.path.normpath(
                os.path.join(os.path.dirname(page), file_part))
                        if file_part else page)
            if not os.path.isfile(resolved):
                failures.append(f"{where} leads to no file")
                continue
            if fragment:
                if not resolved.endswith(".md"):
                    failures.append(f"{where} has an anchor in no Markdown page")
                elif fragment not in anchors(resolved):
                    failures.append(f"{where} names no heading of "
                                    f"{os.path.relpath(resolved, root)}")
    for failure in failures:
        print(failure)
    if count == 0:
        print("no relative links found: the link pattern no longer matches")
        return 1
    print(f"{count} relative links checked, {len(failures)} broken")
    return 1 if failures else 0


def batch_example(root):
    """The README's batch block: its addrexport-batch line, the status
    shown after "$ echo $?", and the lines of standard error the section
    shows in its first text block."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## The batch in five lines\n", 1)
    if len(section) != 2:
        raise SystemExit("README.md has no section 'The batch in five lines'")
    body = section[1].split("\n## ", 1)[0]
    block = re.search(r"```console\n(.*?)```", body, re.S)
    if not block:
        raise SystemExit("the batch section has no console block")
    shown = re.search(r"```text\n(.*?)```", body, re.S)
    stderr_lines = shown.group(1).splitlines() if shown else []
    lines = block.group(1).split("\n")
    command = [l[2:] for l in lines if l.startswith("$ addrexport-batch ")]
    status = [lines[i + 1] for i, l in enumerate(lines[:-1])
              if l.strip() == "$ echo $?"]
    if len(command) != 1 or len(status) != 1 or not status[0].isdigit():
        raise SystemExit("the batch block needs one addrexport-batch line "
                         "and one '$ echo $?' followed by a status")
    return command[0], int(status[0]), stderr_lines


def option_files(command):
    """The files the command names for its report, page and database."""
    words, named = shlex.split(command, comments=True), {}
    for i, word in enumerate(words):
        for option in ("--report", "--html", "--database", "--manifest"):
            if word == option and i + 1 < len(words):
                named[option] = words[i + 1]
            elif word.startswith(option + "="):
                named[option] = word[len(option) + 1:]
    return named


def check_batch_example(root, sample_db, batch):
    command, expected, stderr_lines = batch_example(root)
    named = option_files(command)
    missing = {"--report", "--html", "--database"} - named.keys()
    if missing:
        print(f"the README's batch line names no {sorted(missing)}: {command}")
        return 1
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([os.path.abspath(sample_db), "--archive", "."], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL)
        env = dict(os.environ)
        env["PATH"] = os.path.dirname(os.path.abspath(batch)) + os.pathsep + \
            env.get("PATH", "")
        run = subprocess.run(["/bin/sh", "-c", command], cwd=folder, env=env,
                             capture_output=True, text=True)
        failures = []
        if run.returncode != expected:
            failures.append(f"status {run.returncode}, the README says "
                            f"{expected}\n{run.stdout}{run.stderr}")
        for line in stderr_lines:
            if line not in run.stderr.splitlines():
                failures.append(f"standard error has no line {line!r}\n"
                                f"{run.stderr}")
        for option, name in sorted(named.items()):
            path = os.path.join(folder, name)
            if not os.path.isfile(path) or os.path.getsize(path) == 0:
                failures.append(f"{option} {name}: not written")
        with open(os.path.join(folder, named["--html"]), "rb") as f:
            if b"</html>" not in f.read():
                failures.append(f"{named['--html']} is no whole page")
        with open(os.path.join(folder, named["--database"]), "rb") as f:
            if not f.read(16).startswith(b"SQLite format 3"):
                failures.append(f"{named['--database']} is no SQLite database")
    print(f"ran: {command}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "links":
        return check_links(argv[2])
    if len(argv) == 5 and argv[1] == "batch-example":
        return check_batch_example(argv[2], argv[3], argv[4])
    print(__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
