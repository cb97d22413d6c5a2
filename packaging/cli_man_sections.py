#!/usr/bin/env python3
"""Writes the help2man include for kestrova-cli: the hand-written sections of the include given,
then a SUBCOMMANDS section made from each subcommand's own --help (so that the man page lists
every option the program takes, and can't fall behind it), and EXIT STATUS from the program's
help footer.

    cli_man_sections.py KESTROVA_CLI HAND_WRITTEN.h2m OUTPUT.h2m
"""
import re
import subprocess
import sys

HEADINGS = ("Positionals:", "Options:", "Subcommands:")


def help_text(program, words):
    return subprocess.run([program, *words, "--help"], check=True, capture_output=True, text=True).stdout


def roff(text):
    """Plain text as roff: backslashes and hyphens escaped, no line that starts a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join("\\&" + line if line.startswith((".", "'")) else line for line in text.split("\n"))


def parse(text):
    """CLI11's help: the description (before "Usage:"), the usage line, and each heading's
    entries as (term, description). An entry starts two spaces in; its description follows
    after a run of spaces or, for a long term, on lines indented further; a line that is not
    indented after a blank line is the footer, which ends the entries."""
    lines = text.rstrip("\n").split("\n")
    usage_at = next(i for i, line in enumerate(lines) if line.startswith("Usage: "))
    description = [line for line in lines[:usage_at] if line]
    sections, heading, footer = {}, None, False
    for line in lines[usage_at + 1:]:
        if line in HEADINGS:
            heading = line[:-1]
            sections[heading] = []
        elif not line.strip():
            continue
        elif heading is None or not line.startswith(" "):
            footer = True
        elif footer:
            continue
        elif re.match(r"^  \S", line):
            term, *rest = re.split(r"\s{2,}", line.strip(), maxsplit=1)
            sections[heading].append([term, rest])
        else:
            sections[heading][-1][1].append(line.strip())
    return description, lines[usage_at][len("Usage: "):], sections


def footer(text):
    """The lines after the last entry: the help's footer."""
    lines = text.rstrip("\n").split("\n")
    last = max(i for i, line in enumerate(lines) if line.startswith(" ") or line in HEADINGS)
    return [line for line in lines[last + 1:] if line]


def term_roff(term):
    """"-o,--output TEXT Needs: ROW": the names in bold, the rest as CLI11 says it."""
    names, _, rest = term.partition(" ")
    if not names.startswith("-"):
        return "\\fB%s\\fR %s" % (roff(names), roff(rest)) if rest else "\\fB%s\\fR" % roff(names)
    bold = ", ".join("\\fB%s\\fR" % roff(name) for name in names.split(","))
    return bold + (" " + roff(rest) if rest else "")


def subcommand_section(program, words, out):
    description, usage, sections = parse(help_text(program, words))
    out.append('.SS "%s"' % roff("kestrova-cli " + " ".join(words)))
    out.append("\n.PP\n".join(roff(line) for line in description))
    out.append(".PP")
    out.append("Usage: \\fB%s\\fR" % roff(usage))
    for heading in ("Positionals", "Options"):
        for term, lines in sections.get(heading, []):
            if term.startswith("-h,--help"):
                continue
            out.append(".TP")
            out.append(term_roff(term))
            out.append(roff(" ".join(lines)))
    for term, _ in sections.get("Subcommands", []):
        subcommand_section(program, [*words, term.split()[0]], out)


def exit_status(program):
    """"Exit status: 0 success; 1 ...; 130 ...." as one item per status."""
    for line in footer(help_text(program, [])):
        match = re.match(r"Exit status: (.*)\.$", line)
        if not match:
            continue
        out = ["[EXIT STATUS]"]
        for item in re.split(r"; (?=\d+ )", match.group(1)):
            status, _, meaning = item.partition(" ")
            out += [".TP", "\\fB%s\\fR" % status, roff(meaning[0].upper() + meaning[1:] + ".")]
        return out
    sys.exit("no 'Exit status:' line in the footer of %s --help" % program)


def main():
    program, hand_written, output = sys.argv[1:]
    _, _, top = parse(help_text(program, []))
    out = ["[SUBCOMMANDS]"]
    for term, _ in top["Subcommands"]:
        subcommand_section(program, [term.split()[0]], out)
    with open(hand_written, encoding="utf-8") as source:
        text = source.read().rstrip("\n") + "\n\n"
    with open(output, "w", encoding="utf-8") as sink:
        sink.write(text + "\n".join(out) + "\n\n" + "\n".join(exit_status(program)) + "\n")


if __name__ == "__main__":
    main()
