#pragma once
// Private to the codec: runs libjpeg calls so that a fatal library error comes back as an
// exception. libjpeg reports fatal errors through a callback that must not return; throwing
// through C frames is not portable, so the callback longjmps back into RunGuarded, which holds
// no C++ objects, and the caller throws once RunGuarded has returned.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct JpegErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Installs the trap as the error manager of an object about to be created; warnings and trace
// messages are dropped.
jpeg_error_mgr* InstallJpegErrorTrap(JpegErrorTrap& trap);

// Runs step(context); false when it ended in a fatal library error. step must hold no object
// with a destructor: a fatal error leaves it by longjmp.
bool RunGuarded(JpegErrorTrap& trap, void (*step)(void* context), void* context);
// The same for a step given as a lambda, which holds nothing with a destructor and makes none.
template <typename Step> bool RunGuarded(JpegErrorTrap& trap, Step& step)
{
    return RunGuarded(trap, [](void* context) { (*static_cast<Step*>(context))(); }, &step);
}

// Throws the EJPEG of the fatal error the trap caught.
[[noreturn]] void ThrowJpegError(const JpegErrorTrap& trap);
