#include "jpeg/JpegGuard.h"

#include "Errors.h"

namespace {

[[noreturn]] void JumpOnError(j_common_ptr object)
{
    auto* trap = reinterpret_cast<JpegErrorTrap*>(object->err);
    std::longjmp(trap->jump, 1);
}

void IgnoreMessage(j_common_ptr, int) {}
void IgnoreOutput(j_common_ptr) {}

} // namespace

jpeg_error_mgr* InstallJpegErrorTrap(JpegErrorTrap& trap)
{
    jpeg_error_mgr* manager = jpeg_std_error(&trap.manager);
    manager->error_exit = JumpOnError;
    manager->emit_message = IgnoreMessage;
    manager->output_message = IgnoreOutput;
    return manager;
}

bool RunGuarded(JpegErrorTrap& trap, void (*step)(void* context), void* context)
{
    if (setjmp(trap.jump) != 0)
        return false;
    step(context);
    return true;
}

void ThrowJpegError(const JpegErrorTrap& trap)
{
    throw EJPEG(trap.manager.msg_code);
}
