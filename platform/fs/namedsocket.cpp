/*
 * Makes a listening local socket under a temporary name and moves it onto the wanted one as the
 * last step, so a failure leaves the final path as it was.
 */
#include "fs/namedsocket.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace plvfs {

int ListenNamedSocket(const std::string& path, int type, int backlog)
{
    size_t slash = path.rfind('/');
    // "/run/a" is made as "/run/.a.new"; without a slash npos + 1 is 0 and the whole path is the
    // name.
    std::string making = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".new";
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (making.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(address.sun_path, making.c_str(), making.size() + 1);
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    unlink(making.c_str());
    if (bind(fd, (const sockaddr*)&address, sizeof address) != 0 || chmod(making.c_str(), 0666) != 0 ||
        listen(fd, backlog) != 0 || rename(making.c_str(), path.c_str()) != 0) {
        // close and unlink may change errno.
        int error = errno;
        close(fd);
        unlink(making.c_str());
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace plvfs
