"""A slapd of the test's own: configuration, data loaded by slapadd, and the
server on a loopback port.  Nothing of the system's slapd is used."""

import os
import subprocess

SCHEMA = "/etc/ldap/schema"


def slapd_config(root, suffix, rootdn, password, indexes=("objectClass eq", "cn eq,sub")):
    """Writes root/slapd.conf for an mdb database under root; returns its path."""
    data = os.path.join(root, "slapd-data")
    os.makedirs(data, exist_ok=True)
    conf = os.path.join(root, "slapd.conf")
    with open(conf, "w") as f:
        f.write("include {s}/core.schema\ninclude {s}/cosine.schema\ninclude {s}/inetorgperson.schema\n"
                "pidfile {r}/slapd.pid\nmodulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                "database mdb\nmaxsize 1073741824\nsuffix \"{suffix}\"\nrootdn \"{rootdn}\"\n"
                "rootpw {pw}\ndirectory {d}\n{idx}\nsizelimit unlimited\n"
                .format(s=SCHEMA, r=root, d=data, suffix=suffix, rootdn=rootdn, pw=password,
                        idx="\n".join("index " + i for i in indexes)))
    return conf


def slapadd(conf, ldif_path):
    subprocess.run(["slapadd", "-q", "-f", conf, "-l", ldif_path], check=True, stdout=subprocess.DEVNULL)


def slapd_argv(conf, port, loglevel=0):
    """slapd in the foreground on 127.0.0.1:port; with loglevel 256 it logs
    every operation (the search filters among them) to stderr."""
    return ["slapd", "-f", conf, "-h", "ldap://127.0.0.1:%d/" % port, "-d", str(loglevel)]
