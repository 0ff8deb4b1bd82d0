"""A small PBX configuration for pbxsim (--store) holding the values the
desktop client reads: external lines, line-access prefix, area code, ports
with their subscribers and CTI flags, subscribers' names and numbers.
`expected_elements` gives what the client must see for it.  The port
tables (group 10) are the server's to lay out by the PBX's modules, so a
test sets the ports it needs over "cfg" after the read job."""

LINES = [("5", "Office"), ("55", ""), ("0711", "Main")]            # line i: number, name
# Numbers above 127 never meet the default "extension i is subscriber i".
SUBSCRIBERS = {0: ("201", "Reception"), 1: ("202", "Sales"), 3: ("203", "Lab \"east\"")}
PREFIX = "0"
AREA = "0123"
ELEMENT_000 = 7


def _text(value):
    return value.encode("latin-1").hex() + "00"


def store_lines():
    rows = ["1 0 0 " + _text("1234")]  # the PBX's access code, as in service
    for i, (number, name) in enumerate(LINES):
        rows.append("5 3 %d %s" % (i, _text(number)))
        rows.append("5 2 %d %s" % (i, _text(name)))
    rows.append("12 5 0 " + _text(PREFIX))
    rows.append("0 1 0 " + _text(AREA))
    rows.append("0 0 0 %02x00" % ELEMENT_000)
    for i, (number, name) in SUBSCRIBERS.items():
        rows.append("15 0 %d %s" % (i, _text(name)))
        rows.append("15 1 %d %s" % (i, _text(number)))
    return rows


def write_store(path):
    with open(path, "w") as f:
        f.write("\n".join(store_lines()) + "\n")


def expected_elements():
    e = {"12/5/0": PREFIX, "0/1/0": AREA, "0/0/0": str(ELEMENT_000)}
    for i, (number, name) in enumerate(LINES):
        e["5/3/%d" % i] = number
        e["5/2/%d" % i] = name
    for i, (number, name) in SUBSCRIBERS.items():
        e["15/0/%d" % i] = name
        e["15/1/%d" % i] = number
    return e
