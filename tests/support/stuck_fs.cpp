// A file system whose server stops answering, as a FUSE server that hangs or a hard NFS mount
// whose server is gone: a test's own, on /dev/fuse, needing nothing but root.
//   stuck_fs MOUNTPOINT [--at-write]
// Mounts one file, "file", at MOUNTPOINT and prints "mounted". It answers until that file has
// been opened once (with --at-write: until the first write to it); from then on it reads every
// request and answers none. Ending it (any
// signal) ends the connection: whatever waited on it fails, and the mount can be detached.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fuse.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

int g_fuse = -1;

void reply(std::uint64_t unique, int error, const void* body = nullptr, std::size_t size = 0)
{
    std::vector<char> message(sizeof(fuse_out_header) + size);
    fuse_out_header header{};
    header.len = static_cast<std::uint32_t>(message.size());
    header.error = -error;
    header.unique = unique;
    std::memcpy(message.data(), &header, sizeof header);
    if (size > 0)
        std::memcpy(message.data() + sizeof header, body, size);
    [[maybe_unused]] const auto written = ::write(g_fuse, message.data(), message.size());
}

fuse_attr attributes(std::uint64_t node)
{
    fuse_attr attr{};
    attr.ino = node;
    attr.nlink = 1;
    attr.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0666);
    attr.blksize = 4096;
    return attr;
}

} // namespace

int main(int argc, char** argv)
{
    const bool atWrite = argc == 3 && std::strcmp(argv[2], "--at-write") == 0;
    if (argc != 2 && !atWrite) {
        std::fprintf(stderr, "usage: stuck_fs MOUNTPOINT [--at-write]\n");
        return 2;
    }
    g_fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (g_fuse < 0) {
        std::perror("/dev/fuse");
        return 77;
    }
    const std::string options =
        "fd=" + std::to_string(g_fuse) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (::mount("stuck_fs", argv[1], "fuse.stuck_fs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        std::perror("mount");
        return 77;
    }
    std::printf("mounted\n");
    std::fflush(stdout);

    bool stuck = false;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(g_fuse, buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < static_cast<ssize_t>(sizeof(fuse_in_header)))
            return 0; // unmounted
        fuse_in_header in{};
        std::memcpy(&in, buffer.data(), sizeof in);
        const char* body = buffer.data() + sizeof in;
        if (stuck || in.opcode == FUSE_FORGET || in.opcode == FUSE_BATCH_FORGET ||
            in.opcode == FUSE_INTERRUPT)
            continue;
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = FUSE_KERNEL_MINOR_VERSION;
            out.max_write = 4096;
            out.max_pages = 1;
            reply(in.unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_LOOKUP: {
            if (in.nodeid != FUSE_ROOT_ID || std::strcmp(body, "file") != 0) {
                reply(in.unique, ENOENT);
                break;
            }
            // Attributes valid for no time at all: every plain stat must ask again.
            fuse_entry_out out{};
            out.nodeid = 2;
            out.attr = attributes(2);
            reply(in.unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_GETATTR: {
            fuse_attr_out out{};
            out.attr = attributes(in.nodeid);
            reply(in.unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_OPEN: {
            fuse_open_out out{};
            out.fh = 1;
            reply(in.unique, 0, &out, sizeof out);
            stuck = !atWrite; // the file is open: from now on nothing is answered
            break;
        }
        case FUSE_SETATTR: {
            // Truncating on open; --at-write waits for the first write.
            fuse_attr_out out{};
            out.attr = attributes(in.nodeid);
            reply(in.unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_WRITE:
            stuck = true; // never answered
            break;
        default:
            reply(in.unique, ENOSYS);
            break;
        }
    }
}
