// set_device_rate: any rate a serial driver accepts, through termios2 and BOTHER. Kept apart from
// the rest of the device line because the kernel's termios header cannot be included beside
// the C library's <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace pc {

bool set_device_rate(int fd, uint32_t rate_bps) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = rate_bps;
    t.c_ospeed = rate_bps;
    return ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace pc
