"""The server's caller-list methods over jxsock's own contact.db, as the
server answers them: contactGetCallerList (the rows of an extension that
meet the conditions, newest entry_id first, at most 500, with "missed" and
"latest" when "checkformissed" is given) and contactDeleteFromCallerList
(the rows of the given entry ids, in one transaction).  Rights are not
checked: the tests log in as an administrator."""

import sqlite3
from contextlib import closing

from soapstandin import SoapService, integer, number, string, struct_array, text

COLUMNS = ("entry_id", "number", "time", "line", "source", "incoming", "internal", "state", "mark", "duration",
           "winner")


class CallerListService(SoapService):
    def __init__(self, port, control_port, user, password, db):
        self.db = db
        super().__init__(port, control_port, user, password)

    def connect(self):
        c = sqlite3.connect(self.db, timeout=10)
        c.isolation_level = None
        return c

    def get_caller_list(self, params):
        ext = text(params, "ext")
        where, args = ["pbx_user = ?"], [ext]
        if text(params, "timelimit"):
            where.append("time > ?")
            args.append(text(params, "timelimit"))
        if number(params, "offset") > 0:
            where.append("entry_id >= ?")
            args.append(number(params, "offset"))
        for name, column, first, second in (("outgoing", "incoming", 1, 0), ("intern", "internal", 1, 0),
                                            ("reached", "state", 1, 0)):
            choice = number(params, name)
            if choice in (1, 2):
                where.append("%s = ?" % column)
                args.append(first if choice == 1 else second)
        with closing(self.connect()) as c:
            rows = c.execute("SELECT %s FROM callerlist WHERE %s ORDER BY entry_id DESC LIMIT 500" % (
                ", ".join(COLUMNS), " AND ".join(where)), args).fetchall()
            items = []
            for row in rows:
                item = ""
                for name, value in zip(COLUMNS, row):
                    if name in ("number", "time", "line"):
                        item += string(name, "" if value is None else str(value))
                    else:
                        item += integer(name, int(value or 0))
                items.append(item)
            result = struct_array("callerlist", items)
            if "checkformissed" in params:
                cond = "pbx_user = ? AND time > ? AND incoming = 1 AND state = 0"
                if (text(params, "checkmissedinternal") or "0") in ("0", "false"):
                    cond += " AND internal = 0"
                missed, latest = c.execute("SELECT count(*), max(time) FROM callerlist WHERE " + cond,
                                           (ext, text(params, "checkformissed"))).fetchone()
                result += integer("missed", missed) + string("latest", latest or "")
        return "<response>%s</response>" % result

    def delete_from_caller_list(self, params):
        ids = [int(e.text) for e in params["entry_id"]] if "entry_id" in params else []
        with closing(self.connect()) as c:
            c.execute("BEGIN")
            for entry_id in ids:
                c.execute("DELETE FROM callerlist WHERE entry_id = ?", (entry_id,))
            c.execute("COMMIT")
        return "<response/>"

    methods = {"contactGetCallerList": get_caller_list, "contactDeleteFromCallerList": delete_from_caller_list}
