#pragma once

// Lets a test meet permission bits as an ordinary user does, also when the tests run as root.

#include <QtGlobal>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vexmira::testing {

// While it lives, the calling thread meets permission bits as an ordinary user does, also when the tests
// run as root: the effective capabilities that pass over them are dropped, and restored at the end.
class PlainUserRights {
public:
    PlainUserRights() {
        if (::geteuid() != 0)
            return;
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;
        if (::syscall(SYS_capget, &header, saved) != 0)
            qFatal("capget failed");
        __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        if (::syscall(SYS_capset, &header, lowered) != 0)
            qFatal("capset failed");
        dropped = true;
    }
    ~PlainUserRights() {
        if (dropped)
            ::syscall(SYS_capset, &header, saved);
    }
    PlainUserRights(const PlainUserRights &) = delete;
    PlainUserRights &operator=(const PlainUserRights &) = delete;

private:
    __user_cap_header_struct header{};
    __user_cap_data_struct saved[2]{};
    bool dropped = false;
};

} // namespace vexmira::testing
