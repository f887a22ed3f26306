# -*- coding: utf-8 -*-
# Copyright 2026 Quorvel. All rights reserved.
"""Runs the quorvel tool for the modules of quorvel.utility.

Every module runs the tool with --json and reads its report; a password
goes to the tool on standard input ("--password-file -" or
"--password-map -"), never on its command line, and the module's own
arguments that hold one are no_log. A module's result keeps the keys that
Ansible reads (changed, failed, msg, rc, stderr, skipped, results, ...) to
their meaning for Ansible: what the tool reports of the devices has names
of its own.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import re

# The tool's exit statuses.
EXIT_OK = 0
EXIT_NOT_FOUND = 2
EXIT_DENIED = 3
EXIT_SOME_FAILED = 9
EXIT_USAGE = 64
EXIT_INTERRUPTED = 130

# Options every module of the collection takes, documented by the
# quorvel.utility.common documentation fragment.
COMMON_ARGUMENT_SPEC = dict(
    executable=dict(type='str', default='quorvel'),
    secret_file=dict(type='path'),
    interfaces=dict(type='list', elements='str'),
    broadcast=dict(type='str'),
    port=dict(type='int'),
    seconds=dict(type='int'),
)

# What the tool says on stderr while it works, which is no warning.
PROGRESS_NOTES = ('Looking for ',)

# What the tool's command line adds to a usage error's reason: no help to
# a playbook, which gives no command line.
USAGE_HINTS = ('Run with --help for more information.',)

# The longest a search may wait, as the tool takes --seconds.
LONGEST_WAIT_SECONDS = 3600

# A device takes passwords of at most this many characters.
LONGEST_PASSWORD = 32

_MAC = re.compile(r'^[0-9A-Fa-f]{2}([-:])[0-9A-Fa-f]{2}(\1[0-9A-Fa-f]{2}){4}$')
_IPV4 = re.compile(r'^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])'
                   r'(\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}$')


def check_common_options(module):
    """Fails the module for a common option the tool would refuse, saying why."""
    params = module.params
    port = params.get('port')
    if port is not None and not 1 <= port <= 65535:
        module.fail_json(msg='port: %d is no UDP port: give a number from 1 to 65535' % port)
    broadcast = params.get('broadcast')
    if broadcast is not None and (not is_address(broadcast) or broadcast == '0.0.0.0'):
        module.fail_json(msg='broadcast: %s is no broadcast address such as 192.168.1.255'
                         % broadcast)
    seconds = params.get('seconds')
    if seconds is not None and not 0 <= seconds <= LONGEST_WAIT_SECONDS:
        module.fail_json(msg='seconds: give a whole number of seconds from 0 to %d, not %d'
                         % (LONGEST_WAIT_SECONDS, seconds))
    for interface in params.get('interfaces') or []:
        if not interface or interface.strip() != interface:
            module.fail_json(msg='interfaces: %r is no network interface name' % interface)


def argument_spec(**own):
    """The common options with the module's own."""
    options = dict((name, dict(value)) for name, value in COMMON_ARGUMENT_SPEC.items())
    options.update(own)
    return options


def normal_mac(text):
    """A MAC address as the tool prints it (02-51-0D-00-00-0C), or None."""
    if not isinstance(text, str) or not _MAC.match(text):
        return None
    return text.upper().replace(':', '-')


def is_address(text):
    """True for an IPv4 address in four decimal numbers, as the tool takes it."""
    return isinstance(text, str) and _IPV4.match(text) is not None


def check_password(name, password):
    """Why the tool could not be given this password, or None. Never names it."""
    if any(c in password for c in '\r\n\0'):
        return '%s holds a line end or a NUL byte, which no device password can' % name
    if len(password) > LONGEST_PASSWORD:
        return '%s is longer than %d characters' % (name, LONGEST_PASSWORD)
    return None


def password_map_text(passwords):
    """The lines "MAC password" of a dict MAC -> password, for --password-map -.

    Returns (text, error): text is None when no device has a password (an
    empty one is no password); error says which entry cannot be given,
    without its password.
    """
    lines = []
    for mac_text, password in sorted((passwords or {}).items()):
        mac = normal_mac(mac_text)
        if mac is None:
            return None, 'passwords: %s is no MAC address such as 02-51-0D-00-00-0C' % mac_text
        if password is None or password == '':
            continue
        password = str(password)
        why = check_password('passwords: the password of %s' % mac, password)
        if why is None and password[0] in ' \t':
            why = ('passwords: the password of %s begins with a blank, which a password map '
                   'cannot carry' % mac)
        if why:
            return None, why
        lines.append('%s %s\n' % (mac, password))
    if not lines:
        return None, None
    return ''.join(lines), None


class Tool(object):
    """The quorvel tool as a module's options name it."""

    def __init__(self, module):
        self.module = module
        check_common_options(module)
        params = module.params
        executable = params['executable']
        if '/' not in executable:
            executable = module.get_bin_path(executable, required=True)
        self.executable = executable
        self.global_args = []
        if params.get('secret_file'):
            self.global_args += ['--secret-file', params['secret_file']]
        if params.get('port') is not None:
            self.global_args += ['--port', str(params['port'])]
        if params.get('broadcast'):
            self.global_args += ['--broadcast', params['broadcast']]
        for interface in params.get('interfaces') or []:
            self.global_args += ['--interface', interface]

    def seconds_args(self):
        seconds = self.module.params.get('seconds')
        return [] if seconds is None else ['--seconds', str(seconds)]

    def run(self, args, stdin=''):
        """Runs the tool; returns (rc, stdout, stderr).

        Standard input is always a pipe holding stdin, so the tool never
        waits for a terminal and a password given there never shows.
        """
        command = [self.executable] + self.global_args + list(args)
        return self.module.run_command(command, data=stdin + '\n', binary_data=True,
                                       environ_update=dict(LC_ALL='C'))

    def fail(self, rc, stderr, msg=None, **result):
        """Fails the module with the tool's words: msg, else its reason on stderr."""
        message = msg or reason(stderr) or 'quorvel exited with status %d' % rc
        self.module.fail_json(msg=message, rc=rc, stderr=stderr, **result)

    def read_json(self, rc, stdout, stderr):
        try:
            return json.loads(stdout)
        except ValueError:
            self.fail(rc, stderr, msg='quorvel wrote no JSON report (exit status %d): %s'
                      % (rc, reason(stderr) or stdout.strip()))
            return None

    def warn_from(self, stderr):
        """Passes on to the play what the tool said on stderr of a command
        that succeeded: an address two devices answer at, a list that was
        full, an address another device has already. Its notes of progress
        are left out.
        """
        for line in stderr.splitlines():
            line = line.strip()
            if line.startswith('Warning:'):
                line = line[len('Warning:'):].strip()
            if line and not line.startswith(PROGRESS_NOTES):
                self.module.warn(line)

    def search(self):
        """Every device one broadcast search finds: (devices, rc, stderr)."""
        rc, stdout, stderr = self.run(['search', '--json'] + self.seconds_args())
        if rc == EXIT_NOT_FOUND:
            return [], rc, stderr
        if rc != EXIT_OK:
            self.fail(rc, stderr)
        return self.read_json(rc, stdout, stderr), rc, stderr

    def connect(self, address):
        """The devices that answer at one address: (devices, rc, stderr)."""
        rc, stdout, stderr = self.run(['connect', address, '--json'])
        if rc == EXIT_NOT_FOUND:
            return [], rc, stderr
        if rc != EXIT_OK:
            self.fail(rc, stderr)
        return self.read_json(rc, stdout, stderr), rc, stderr


def reason_lines(stderr):
    """The lines of what the tool said on stderr, without its notes of
    progress and the hint that only helps at a command line."""
    lines = [line.strip() for line in (stderr or '').splitlines()]
    return [line for line in lines
            if line and not line.startswith(PROGRESS_NOTES) and line not in USAGE_HINTS]


def reason(stderr):
    """What the tool said on stderr, in one line."""
    return '; '.join(reason_lines(stderr))
