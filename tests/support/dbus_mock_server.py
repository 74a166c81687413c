#!/usr/bin/python3
"""Runs a python-dbusmock template on the bus the environment names, and says "ready" on stdout
once its objects stand, so that a test starts its client only then.

Usage: dbus_mock_server.py TEMPLATE system|session LOG PARAMETERS_JSON
TEMPLATE is a template's name (notification_daemon) or a template file's path; the mock logs the
calls it gets in LOG.
"""
import ctypes
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
import dbusmock.mockobject


def main():
    template, bus_kind, log, parameters = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    module = dbusmock.mockobject.load_module(template)
    bus = dbus.SystemBus() if bus_kind == 'system' else dbus.SessionBus()
    name = dbus.service.BusName(module.BUS_NAME, bus, do_not_queue=True)
    main_object = dbusmock.mockobject.DBusMockObject(name, module.MAIN_OBJ, module.MAIN_IFACE, {}, log,
                                                     getattr(module, 'IS_OBJECT_MANAGER', False))
    main_object.AddTemplate(template, parameters)
    dbusmock.mockobject.objects[module.MAIN_OBJ] = main_object
    print('ready', flush=True)
    glib = ctypes.cdll.LoadLibrary('libglib-2.0.so.0')
    while True:
        glib.g_main_context_iteration(None, True)


if __name__ == '__main__':
    main()
