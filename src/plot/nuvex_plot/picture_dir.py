"""The output directory is made whole or not at all: pictures are written
into a new directory beside it, which is renamed into place once every file
is complete. A directory of pictures from an earlier run of this program is
replaced; anything else already there is never touched."""

import os
import tempfile

# Names the files of a finished run, one a line: what a later run may replace.
MANIFEST = ".nuvex-plot"


class OutputError(Exception):
    pass


def _current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _own_files(target):
    """The entries of an earlier run's directory, or None when the directory
    holds anything that run did not write."""
    entries = set(os.listdir(target))
    if not entries:
        return set()
    if MANIFEST not in entries:
        return None
    try:
        with open(os.path.join(target, MANIFEST), encoding="utf-8") as f:
            listed = {line.rstrip("\n") for line in f if line.strip()}
    except (OSError, UnicodeDecodeError):
        return None
    listed.add(MANIFEST)
    return entries if entries <= listed else None


def check_target(target):
    """Why the pictures cannot go to target, before any work is done."""
    try:
        st = os.lstat(target)
    except FileNotFoundError:
        parent = os.path.dirname(os.path.abspath(target))
        if not os.path.isdir(parent):
            raise OutputError(f"{target}: its parent directory {parent} does not exist") from None
        return
    except OSError as e:
        raise OutputError(f"{target}: {e.strerror}") from None
    import stat
    if not stat.S_ISDIR(st.st_mode):
        raise OutputError(f"{target}: exists and is not a directory; choose another -o")
    if _own_files(target) is None:
        raise OutputError(f"{target}: exists and holds files that nuvex-plot did not write; "
                          "choose another -o or empty it")


class PictureDirectory:
    def __init__(self, target):
        check_target(target)
        self.target = target
        parent = os.path.dirname(os.path.abspath(target))
        self.base = os.path.basename(os.path.abspath(target))
        self.parent = parent
        try:
            self.work = tempfile.mkdtemp(prefix=self.base + ".nuvex-partial-", dir=parent)
        except OSError as e:
            raise OutputError(f"{target}: cannot make a directory beside it: {e.strerror}") from None
        self.names = []

    def path(self, name):
        self.names.append(name)
        return os.path.join(self.work, name)

    def abandon(self):
        """Removes what this run wrote, and only that."""
        if self.work is None:
            return
        for name in self.names + [MANIFEST]:
            try:
                os.unlink(os.path.join(self.work, name))
            except FileNotFoundError:
                pass
        try:
            os.rmdir(self.work)
        except OSError:
            pass
        self.work = None

    def commit(self):
        """Puts the finished directory in place; returns a note when an
        earlier run's directory could not be removed."""
        with open(os.path.join(self.work, MANIFEST), "w", encoding="utf-8") as f:
            f.write("".join(n + "\n" for n in self.names))
        check_target(self.target)
        try:
            mode = os.stat(self.target).st_mode & 0o7777
            old_files = _own_files(self.target)
        except FileNotFoundError:
            mode, old_files = 0o777 & ~_current_umask(), None
        os.chmod(self.work, mode)
        if not old_files:
            # rename() puts a directory in place of an empty one at once.
            os.rename(self.work, self.target)
            self.work = None
            return None
        aside = tempfile.mkdtemp(prefix=self.base + ".nuvex-old-", dir=self.parent)
        os.rename(self.target, aside)
        try:
            os.rename(self.work, self.target)
        except OSError:
            os.rename(aside, self.target)
            raise
        self.work = None
        for name in old_files:
            try:
                os.unlink(os.path.join(aside, name))
            except FileNotFoundError:
                pass
        try:
            os.rmdir(aside)
        except OSError:
            return f"the earlier pictures are kept in {aside}: files appeared in it meanwhile"
        return None
