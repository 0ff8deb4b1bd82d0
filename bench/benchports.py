"""The port base of a bench: every bench that starts servers on a port base
takes it from here, so that it finds one however the bench before it ended.

The base is the process tests' own (tests/e2e/jxharness.free_port_base):
below the ephemeral range, which a bench's own connections take by the
thousand, each port probed the way the servers bind it, with SO_REUSEADDR,
on every address, TCP and UDP.  A port the last bench left in TIME_WAIT
(tens of thousands after a static bench) is free to a server that sets
SO_REUSEADDR, as jxsock, jxmedia, pbxsim, cti_bare_send and nginx do; a
probe without it took such a port for taken.  The base stays reserved for
this process (and the benches it forks) until release() or its end, so two
benches at once never pick the same one."""

import os
import sys

_E2E = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e")

# What jxsock -b BASE listens on: the media link, the keepalive link, FTP,
# web, control and LDAP.
SERVER_SERVICES = (1, 10, 21, 80, 81, 389)


def _harness():
    # Imported when first asked for, so that a bench that chooses the build
    # directory (JX_BUILD_DIR) before it imports the harness still may.
    if _E2E not in sys.path:
        sys.path.insert(0, _E2E)
    import jxharness
    return jxharness


def free_base(services=SERVER_SERVICES):
    """A port base whose service ports (base + each) are free for a server,
    reserved for this process; SystemExit when there is none."""
    try:
        return _harness().free_port_base(tuple(services))
    except RuntimeError as e:
        raise SystemExit("no free port base: %s" % e)


def release(base):
    """Gives a base back before the process ends (a bench that starts its
    servers again on a new base)."""
    _harness().release_port_base(base)

