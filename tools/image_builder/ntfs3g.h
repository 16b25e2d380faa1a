// The ntfs-3g library headers, in the order they need, for the image tools.
// The library's headers are C and lean on a few standard headers they do not
// include themselves; everything the tools need from the library comes in
// through here.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>

extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/volume.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/mft.h>
#include <ntfs-3g/reparse.h>
#include <ntfs-3g/logging.h>
#include <ntfs-3g/lcnalloc.h>
#include <ntfs-3g/runlist.h>
}

// The library defines min and max as macros; they would break std::min.
#undef min
#undef max
