"""A stand-in for the udisks service, as a python-dbusmock template: the block devices, file systems
and drives its parameters list, and a record of every call the program makes, one JSON object a line.

Parameters:
  record       the file the calls are recorded in
  devices      [{"name": "sdb1", "device": "/dev/sdb1", "preferred": "/dev/disk/by-label/STICK",
                 "number": 2065, "mount_points": ["/media/ann/STICK"], "drive": "Stick"}]
                 ("preferred", "number" and "drive" may be left out; no "mount_points": no file system)
  watch        a folder: at an unmount, every process's open files and current folder below it are
               recorded as its holders, and the unmount fails as busy while there are some
  lock_folder  a folder: at an unmount, its trovamel-*.lock files are tried; one held fails it as busy
  unmount      a command line run to really unmount, where the test mounted something ([] for none)
  refuse       {"Unmount": [error name, message], "PowerOff": [...]}: the calls answered with an error
"""
import fcntl
import glob
import json
import os
import subprocess

import dbus
import dbusmock.mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2/Manager'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True

BLOCK_IFACE = 'org.freedesktop.UDisks2.Block'
FILESYSTEM_IFACE = 'org.freedesktop.UDisks2.Filesystem'
DRIVE_IFACE = 'org.freedesktop.UDisks2.Drive'
BUSY = 'org.freedesktop.UDisks2.Error.DeviceBusy'

settings = {}


def plain(value):
    """A D-Bus value as JSON takes it."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (int, float)):
        return value
    return str(value)


def record(entry):
    with open(settings['record'], 'a', encoding='utf-8') as out:
        out.write(json.dumps(entry) + '\n')


def refuse(call):
    refused = settings.get('refuse', {}).get(call)
    if refused:
        raise dbus.exceptions.DBusException(refused[1], name=refused[0])


def holders():
    """Every process's open files and current folder below the watched folder."""
    watch = settings.get('watch')
    found = []
    if not watch:
        return found
    for proc in glob.glob('/proc/[0-9]*'):
        if proc == f'/proc/{os.getpid()}':
            continue
        for link in glob.glob(proc + '/fd/*') + [proc + '/cwd']:
            try:
                where = os.readlink(link)
            except OSError:
                continue
            if where == watch or where.startswith(watch + '/'):
                found.append(link + ' -> ' + where)
    return found


def held_locks():
    held = []
    for lock in glob.glob(os.path.join(settings.get('lock_folder', '/nonexistent'), 'trovamel-*.lock')):
        with open(lock, 'rb') as handle:
            try:
                fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(handle, fcntl.LOCK_UN)
            except BlockingIOError:
                held.append(os.path.basename(lock))
    return held


def get_block_devices(self, options):
    record({'call': 'GetBlockDevices', 'path': self.path, 'options': plain(options)})
    return dbus.Array([dbus.ObjectPath(p) for p in settings['blocks']], signature='o')


def unmount(self, options):
    entry = {'call': 'Unmount', 'path': self.path, 'options': plain(options), 'holders': holders(),
             'locks_held': held_locks()}
    record(entry)
    refuse('Unmount')
    if entry['holders'] or entry['locks_held']:
        raise dbus.exceptions.DBusException('Error unmounting: target is busy', name=BUSY)
    if settings.get('unmount'):
        done = subprocess.run(settings['unmount'], capture_output=True, text=True, check=False)
        if done.returncode != 0:
            raise dbus.exceptions.DBusException('Error unmounting: ' + done.stderr.strip(), name=BUSY)


def power_off(self, options):
    record({'call': 'PowerOff', 'path': self.path, 'options': plain(options)})
    refuse('PowerOff')


def path_bytes(path):
    return dbus.ByteArray(path.encode() + b'\0')


def load(mock, parameters):
    settings.update(parameters)
    settings['blocks'] = []
    mock.AddMethod(MAIN_IFACE, 'GetBlockDevices', 'a{sv}', 'ao', get_block_devices)
    for device in parameters.get('devices', []):
        path = '/org/freedesktop/UDisks2/block_devices/' + device['name']
        drive = '/'
        if device.get('drive'):
            drive = '/org/freedesktop/UDisks2/drives/' + device['drive']
            if drive not in dbusmock.mockobject.objects:
                mock.AddObject(drive, DRIVE_IFACE, {'Id': dbus.String(device['drive'])}, [])
                dbusmock.mockobject.objects[drive].AddMethod(DRIVE_IFACE, 'PowerOff', 'a{sv}', '', power_off)
        mock.AddObject(path, BLOCK_IFACE, {
            'Device': path_bytes(device['device']),
            'PreferredDevice': path_bytes(device.get('preferred', device['device'])),
            'DeviceNumber': dbus.UInt64(device.get('number', 0)),
            'Drive': dbus.ObjectPath(drive),
            'Size': dbus.UInt64(1 << 30),
        }, [])
        if 'mount_points' in device:
            block = dbusmock.mockobject.objects[path]
            block.AddProperties(FILESYSTEM_IFACE, {
                'MountPoints': dbus.Array([path_bytes(p) for p in device['mount_points']], signature='ay'),
            })
            block.AddMethod(FILESYSTEM_IFACE, 'Unmount', 'a{sv}', '', unmount)
        settings['blocks'].append(path)
