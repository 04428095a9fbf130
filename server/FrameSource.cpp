/*
 * Creates the frame source the options name. The test pattern is made after the switch, so a kind
 * without a case of its own still yields a source.
 */
#include "FrameSource.h"

#include "FolderFrames.h"
#include "ScreenFrames.h"
#include "TestPattern.h"

std::unique_ptr<FrameSource> MakeFrameSource(const ServerOptions& options)
{
    switch (options.source) {
    case FrameSourceKind::Screen:
        return std::make_unique<ScreenFrames>();
    case FrameSourceKind::Folder:
        return std::make_unique<FolderFrames>(options.sourceFolder);
    case FrameSourceKind::Pattern:
        break;
    }
    return std::make_unique<TestPattern>(options.patternWidth, options.patternHeight);
}
