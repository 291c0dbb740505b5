#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks every command line shown in a Markdown file's ```sh blocks against
the programs it names: each option must be one the program's --help lists
(for hv5ctl: the common options and the command's own), each hv5ctl command
one it has, and the line with --help appended must parse (CLI11 checks the
values before it acts on --help, so a value the option refuses fails too).
A line that starts scripts/run.sh hands its options to hv5sim, as run.sh does.

  readme_commands.py [--each-must-fail] FILE.md NAME=PROGRAM...

With --each-must-fail every command found must fail its check: the table of
wrong lines that shows the check itself can still fail."""
import os
import re
import shlex
import subprocess
import sys

# No display: the window programs must answer --help without creating one.
ENV = dict(os.environ, QT_QPA_PLATFORM="xcb")
ENV.pop("DISPLAY", None)
ENV.pop("WAYLAND_DISPLAY", None)

OPTION_LINE = re.compile(r"^\s+(?:-\w,)?(--[\w-]+)(?:\s+(\S+))?")
VALUE_WORD = re.compile(r"^[A-Z]+(?:x[A-Z]+)?(?:[:=].*)?$")
SUBCOMMAND_LINE = re.compile(r"^\s{2}([a-z][\w-]*)\s{2,}\S")


def Help(program, *args):
    result = subprocess.run([program, *args, "--help"], capture_output=True, text=True,
                            env=ENV, stdin=subprocess.DEVNULL, timeout=30)
    if result.returncode != 0:
        raise RuntimeError(f"{program} {' '.join(args)} --help: exit {result.returncode}")
    return result.stdout


def Options(helpText):
    """The options a --help text lists: {name: takes a value}, with short names."""
    options = {}
    for line in helpText.splitlines():
        match = OPTION_LINE.match(line)
        if not match:
            continue
        takesValue = bool(match.group(2) and VALUE_WORD.match(match.group(2)))
        options[match.group(1)] = takesValue
        short = re.match(r"^\s+(-\w),", line)
        if short:
            options[short.group(1)] = takesValue
    return options


def Subcommands(helpText):
    if "Subcommands:" not in helpText:
        return set()
    part = helpText.split("Subcommands:", 1)[1]
    return {m.group(1) for m in map(SUBCOMMAND_LINE.match, part.splitlines()) if m}


def ShBlocks(text):
    """The command lines of the ```sh blocks, continuation lines joined."""
    lines = []
    for block in re.findall(r"^```sh\n(.*?)^```", text, re.S | re.M):
        block = block.replace("\\\n", " ")
        lines += [l for l in block.splitlines() if l.strip() and not l.lstrip().startswith("#")]
    return lines


def SimpleCommands(line):
    """Each command of a shell line as its words, without env assignments or sudo."""
    lexer = shlex.shlex(line, posix=True, punctuation_chars=";&|()")
    lexer.whitespace_split = True
    lexer.commenters = "#"
    words, commands = [], []
    for token in list(lexer) + [";"]:
        if token and set(token) <= set(";&|()"):
            if words:
                commands.append(words)
            words = []
        else:
            words.append(token)
    stripped = []
    for words in commands:
        while words and (re.match(r"^[A-Za-z_]\w*=", words[0]) or words[0] in ("sudo", "exec")):
            words = words[1:]
        if words:
            stripped.append(words)
    return stripped


def IsOption(word):
    # "-" is standard input, "-5" a negative number: values, not options.
    return word.startswith("-") and word != "-" and not re.match(r"^-\d", word)


class TChecker:
    def __init__(self, programs):
        self.Programs = programs
        self.HelpCache = {}

    def OptionsOf(self, name, *args):
        key = (name, *args)
        if key not in self.HelpCache:
            text = Help(self.Programs[name], *args)
            self.HelpCache[key] = (Options(text), Subcommands(text))
        return self.HelpCache[key]

    def Check(self, name, args):
        """The faults of one command line of program NAME, empty when it is right."""
        faults = []
        options, subcommands = self.OptionsOf(name)
        chain = []  # the command, and the command's own command ("program run")
        words = list(args)
        i = 0
        while i < len(words):
            word = words[i]
            if IsOption(word):
                option = word.split("=", 1)[0]
                if option not in options:
                    faults.append(f"{name} has no option {option}")
                elif options[option] and "=" not in word:
                    if i + 1 == len(words) or IsOption(words[i + 1]):
                        faults.append(f"{name} {option} needs a value")
                    i += 1
            elif subcommands:
                if word not in subcommands:
                    faults.append(f"{name} {' '.join(chain + [''])}has no command {word}")
                    break
                chain.append(word)
                own, subcommands = self.OptionsOf(name, *chain)
                options = {**options, **own}
            i += 1
        if not faults:
            result = subprocess.run([self.Programs[name], *args, "--help"], capture_output=True,
                                    text=True, env=ENV, stdin=subprocess.DEVNULL, timeout=30)
            if result.returncode != 0:
                faults.append(f"does not parse (exit {result.returncode}): "
                              + result.stderr.strip().splitlines()[0])
        return faults

    def CommandsOf(self, line):
        """(program name, its arguments) for each of our programs that LINE runs."""
        found = []
        for words in SimpleCommands(line):
            program = os.path.basename(words[0])
            if program in self.Programs:
                found.append((program, words[1:]))
            elif program == "bash" and len(words) > 1 and words[1].endswith("scripts/run.sh"):
                rest = words[2:]
                if rest and rest[0] in ("panel", "tool"):
                    rest = rest[1:]
                found.append(("hv5sim", rest))
        return found


def main(argv):
    eachMustFail = argv[:1] == ["--each-must-fail"]
    if eachMustFail:
        argv = argv[1:]
    document = argv[0]
    programs = dict(a.split("=", 1) for a in argv[1:])
    checker = TChecker(programs)
    with open(document, encoding="utf-8") as f:
        lines = ShBlocks(f.read())
    failures, checked, seen = 0, 0, set()
    for line in lines:
        for name, args in checker.CommandsOf(line):
            checked += 1
            seen.add(name)
            faults = checker.Check(name, args)
            if eachMustFail and not faults:
                print(f"FAIL: passed, but it is wrong: {line}")
                failures += 1
            elif not eachMustFail and faults:
                print(f"FAIL: {line}\n      " + "\n      ".join(faults))
                failures += 1
            elif eachMustFail:
                print(f"caught: {line}: {faults[0]}")
    if not eachMustFail:
        for name in sorted(set(programs) - seen):
            print(f"FAIL: {document} shows no command line of {name}")
            failures += 1
    if checked == 0:
        print(f"FAIL: no command line of our programs in the ```sh blocks of {document}")
        failures += 1
    print(f"{checked} command lines checked, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
