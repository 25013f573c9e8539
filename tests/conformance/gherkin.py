"""A reader of the Gherkin feature files of the Cypher TCK: features, a background, scenarios
and scenario outlines with their example tables, steps with doc strings and tables, tags."""

import re


class Step:
    def __init__(self, keyword, text):
        self.keyword, self.text, self.doc, self.table = keyword, text, None, None

    def substituted(self, values):
        def sub(s):
            return re.sub(r"<([^<>\s]+)>", lambda m: values.get(m.group(1), m.group(0)), s)
        out = Step(self.keyword, sub(self.text))
        out.doc = None if self.doc is None else sub(self.doc)
        out.table = None if self.table is None else [[sub(c) for c in row] for row in self.table]
        return out


class Scenario:
    def __init__(self, id, title, tags, steps):
        self.id, self.title, self.tags, self.steps = id, title, tags, steps


def _cells(line):
    """The cells of a table line; a backslash escapes a bar or another backslash."""
    body = line.strip()[1:]
    cells, cur, i = [], "", 0
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body) and body[i + 1] in "|\\n":
            cur += "\n" if body[i + 1] == "n" else body[i + 1]
            i += 2
            continue
        if c == "|":
            cells.append(cur.strip())
            cur = ""
        else:
            cur += c
        i += 1
    return cells


def read_feature(text, short=None):
    """The scenarios of one feature file, outlines expanded into one scenario per example row.
    Ids: the feature's short name (the part of its title before " - ") and the scenario's
    number, with the example row's number for outlines: `Match1[7]`, `Match1[7.3]`."""
    lines = text.split("\n")
    feature = short
    background, scenarios = [], []
    tags, current, steps, examples, outline, title = [], None, None, [], False, ""
    i = 0

    def finish():
        if current is None:
            return
        number = re.match(r"\[(\d+)\]", title)
        base = f"{feature}[{number.group(1) if number else title}"
        if not outline:
            scenarios.append(Scenario(base + "]", title, current, background + steps))
            return
        row_no = 0
        for header, rows in examples:
            for row in rows:
                row_no += 1
                values = dict(zip(header, row))
                scenarios.append(Scenario(f"{base}.{row_no}]", title, current,
                                          [s.substituted(values) for s in background + steps]))

    while i < len(lines):
        line = lines[i].strip()
        i += 1
        if not line or line.startswith("#"):
            continue
        if line.startswith("@"):
            tags += line.split()
        elif line.startswith("Feature:"):
            if feature is None:
                feature = line[len("Feature:"):].split(" - ")[0].strip()
            tags = []
        elif line.startswith("Background:"):
            steps, current = background, None
            tags = []
        elif line.startswith("Scenario"):
            finish()
            outline = line.startswith("Scenario Outline:")
            title = line.split(":", 1)[1].strip()
            current, steps, examples, tags = tags, [], [], []
        elif line.startswith("Examples:"):
            examples.append((None, []))
        elif line.startswith("|"):
            cells = _cells(line)
            if examples:
                header, rows = examples[-1]
                if header is None:
                    examples[-1] = (cells, rows)
                else:
                    rows.append(cells)
            else:
                steps[-1].table = (steps[-1].table or []) + [cells]
        elif line.startswith('"""'):
            body = []
            while not lines[i].strip().startswith('"""'):
                body.append(lines[i])
                i += 1
            i += 1
            indent = min((len(b) - len(b.lstrip()) for b in body if b.strip()), default=0)
            steps[-1].doc = "\n".join(b[indent:] for b in body)
        else:
            keyword, _, rest = line.partition(" ")
            steps.append(Step(keyword, rest))
    finish()
    return scenarios

