/* Preloaded into wine for the tests of the Windows build, whose serial lines are pseudo-terminals.
 *
 * Before wine waits for received characters (WaitCommEvent) it asks the port for its modem lines, and it
 * cancels the wait when that fails. A pseudo-terminal has no modem lines and fails TIOCMGET with ENOTTY.
 * This answers it as a port with nothing on its control lines does: no line set. Every other call, and
 * TIOCMGET on anything but a terminal, goes to the system as it is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

int ioctl(int fd, unsigned long request, ...)
{
    static int (*system_ioctl)(int, unsigned long, ...);
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    if (!system_ioctl)
        *(void **)&system_ioctl = dlsym(RTLD_NEXT, "ioctl"); /* as POSIX says to take a function */
    const int result = system_ioctl(fd, request, argument);
    if (result < 0 && errno == ENOTTY && request == TIOCMGET && argument && isatty(fd)) {
        *(int *)argument = 0;
        return 0;
    }
    return result;
}
