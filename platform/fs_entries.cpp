// Entries made, removed, renamed and asked about, and their attributes.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

// *gone: the folder kept from an earlier entry was not there any more.
static int make_folder(const char *path, bool *gone)
{
    // Made exclusively by its nature: a name the kept names rule out needs
    // no lookup.
    fs_new_target r;
    if (fs_resolve_new(path, FS_NEW_EXCL, &r) != 0)
        return -1;
    // A new folder leaves every level the memo holds as it was.
    const fs_folder_ref &in = *r.folder;
    if (mkdirat(in.fd.get(), r.name.c_str(), 0777) != 0) {
        *gone = r.kept && errno != EEXIST;
        return fs_fail(errno);
    }
    if (r.missing && fs_folder_added(in.fd.get(), r.name, &in)) {
        // A case twin came first: it is what the path names.
        unlinkat(in.fd.get(), r.name.c_str(), AT_REMOVEDIR);
        return fs_fail(EEXIST);
    }
    // The entries made in it next are named by this path.
    if (r.missing) {
        std::shared_ptr<fs_folder_ref> made = fs_folder_made(in.fd.get(), r.name);
        if (made) {
            made->depth = in.depth + 1;
            fs_new_folder_keep(path, r.drive, std::move(made));
        }
    }
    return 0;
}

int plat_mkdir(const char *path)
{
    // A kept folder that was removed since is found gone only here: the
    // path is then resolved afresh.
    bool gone = false;
    const int r = make_folder(path, &gone);
    if (r != 0 && gone) {
        fs_memo_forget();
        return make_folder(path, &gone);
    }
    return r;
}

int plat_rmdir(const char *path)
{
    fs_path r;
    if (fs_resolve(path, FS_EXISTING, &r) != 0)
        return -1;
    if (r.levels.empty())
        return fs_fail(EBUSY);
    fs_memo_forget();
    if (unlinkat(r.dir.get(), r.name.c_str(), AT_REMOVEDIR) != 0)
        return fs_fail(errno);
    return 0;
}

int plat_rename(const char *from, const char *to)
{
    fs_path a, b;
    if (fs_resolve(from, FS_EXISTING, &a) != 0 || fs_resolve(to, FS_NEW_OK, &b) != 0)
        return -1;
    if (a.drive != b.drive)
        return fs_fail(EXDEV);
    if (a.levels.empty() || b.levels.empty())
        return fs_fail(EBUSY);
    fs_memo_forget();
    if (a.host != b.host) {
        // A DOS rename never replaces an existing file.
        return fs_rename_noreplace(a.dir.get(), a.name, b.dir.get(), b.name);
    }
    // The target names the same entry, perhaps in another case: the entry
    // takes the name as written.
    std::string_view to_view = to;
    std::size_t sep = to_view.find_last_of("\\/:");
    std::string_view last = to_view.substr(sep == std::string_view::npos ? 0 : sep + 1);
    std::string written;
    if (last.empty())
        return 0;
    if (int err = fs_new_name(last, &written))
        return fs_fail(err);
    if (written == a.name)
        return 0;
    if (renameat(a.dir.get(), a.name.c_str(), b.dir.get(), written.c_str()) != 0)
        return fs_fail(errno);
    return 0;
}

int plat_unlink(const char *path)
{
    fs_path r;
    struct stat st;
    if (fs_lookup(path, &r, &st) != 0)
        return -1;
    if (S_ISDIR(st.st_mode))
        return fs_fail(EISDIR);
    if (fs_mode_readonly(st.st_mode))
        return fs_fail(EACCES);
    fs_memo_forget();
    if (unlinkat(r.dir.get(), r.name.c_str(), 0) != 0)
        return fs_fail(errno);
    return 0;
}

int plat_exists(const char *path)
{
    const fs_drive *bundle;
    const plat_bundle_file *inside;
    if (int on = fs_bundle_entry(path, &bundle, &inside))
        return on > 0 ? 1 : 0;
    fs_path r;
    struct stat st;
    return fs_lookup(path, &r, &st) == 0 ? 1 : 0;
}

// Attributes.

// Hidden, system and archive bits live only on a FAT volume; elsewhere they
// are dropped. Asking the volume's type costs less than opening the entry
// for an ioctl that fails.
static bool on_fat_volume(const fs_path &r, dev_t dev)
{
    // A device keeps its file system while mounted: asked once per device.
    static std::vector<std::pair<dev_t, bool>> known;
    for (const auto &[d, fat] : known) {
        if (d == dev)
            return fat;
    }
    fs_fd entry(fs_open_entry(r, O_PATH));
    struct statfs sf;
    if (!entry.valid() || fstatfs(entry.get(), &sf) != 0)
        return false;
    bool fat = sf.f_type == MSDOS_SUPER_MAGIC;
    known.emplace_back(dev, fat);
    return fat;
}

static bool fat_attr_get(const fs_path &r, const struct stat &st, uint32_t *attr)
{
    if ((!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) || !on_fat_volume(r, st.st_dev))
        return false;
    fs_fd entry(fs_open_entry(r, O_RDONLY | O_NONBLOCK));
    return entry.valid() && ioctl(entry.get(), FAT_IOCTL_GET_ATTRIBUTES, attr) == 0;
}

static void fat_attr_set(const fs_path &r, const struct stat &st, uint32_t attr)
{
    if ((!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) || !on_fat_volume(r, st.st_dev))
        return;
    fs_fd entry(fs_open_entry(r, O_RDONLY | O_NONBLOCK));
    if (entry.valid() && ioctl(entry.get(), FAT_IOCTL_SET_ATTRIBUTES, &attr) != 0) {
        // Not a FAT volume (or its root): the bits are dropped silently.
    }
}

unsigned fs_host_attr(const fs_path &r, const struct stat &st)
{
    unsigned attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= PLAT_A_DIR;
    if (fs_mode_readonly(st.st_mode))
        attr |= PLAT_A_RDONLY;
    uint32_t fat;
    if (fat_attr_get(r, st, &fat))
        attr |= fat & (PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_ARCH);
    return attr;
}

int plat_getattr(const char *path, unsigned *attr)
{
    const fs_drive *bundle;
    const plat_bundle_file *inside;
    if (int on = fs_bundle_entry(path, &bundle, &inside)) {
        if (on < 0)
            return -1;
        *attr = inside ? (inside->attr & ~unsigned(PLAT_A_DIR | PLAT_A_VOLUME)) | PLAT_A_RDONLY : PLAT_A_DIR;
        return 0;
    }
    fs_path r;
    struct stat st;
    if (fs_lookup(path, &r, &st) != 0)
        return -1;
    *attr = fs_host_attr(r, st);
    return 0;
}

// The directory and volume bits describe the entry and are not set; a
// folder keeps its write permission whatever the read-only bit says, since
// DOS does not stop files being made in a read-only folder.
int plat_setattr(const char *path, unsigned attr)
{
    fs_path r;
    struct stat st;
    if (fs_lookup(path, &r, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        mode_t mode = fs_mode_with_attr(st.st_mode & 07777, attr);
        if (mode != (st.st_mode & 07777)) {
            // The entry itself, never a link put in its place; a link that
            // stays inside is followed by the handle of what it leads to.
            int done;
            if (r.link) {
                fs_fd entry(fs_open_entry(r, O_RDONLY | O_NONBLOCK));
                done = entry.valid() ? fchmod(entry.get(), mode) : -1;
            } else {
                done = fchmodat(r.dir.get(), r.name.c_str(), mode, AT_SYMLINK_NOFOLLOW);
            }
            if (done != 0)
                return fs_fail(errno);
        }
    }
    uint32_t fat = attr & (PLAT_A_RDONLY | PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_ARCH);
    if (S_ISDIR(st.st_mode))
        fat = (fat & ~uint32_t(PLAT_A_RDONLY)) | PLAT_A_DIR;
    fat_attr_set(r, st, fat);
    return 0;
}
