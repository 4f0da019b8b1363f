#pragma once

// Handing memory the program no longer uses back to the system. A screenshot passes through several
// desktop-sized and region-sized pictures (the X server's reply to the grab, the snapshot, the editor's
// layers, the encoded upload); once the editor has closed, none of them is needed until the next shot, and
// the idle tray icon should not keep their pages.

namespace vexmira {

// Returns the free pages the allocator still holds in the main pool to the system. Called when a large
// window has closed and its pictures are gone; cheap on the small heap of an idle program. The pool of the
// display connection's reader thread keeps the one desktop-sized buffer the X server's reply to a grab
// lands in: the next shot reuses its pages, which saves faulting in fresh memory (about 60 ms a shot at
// 1080p) for 8 MB held.
void release_free_memory();

} // namespace vexmira
