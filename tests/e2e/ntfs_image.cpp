/*
 * Builds an NTFS image with mkntfs and ntfscp on the first request and returns the same file on
 * later ones. The image grows under a ".partial" name and is renamed only after every step
 * succeeded, so a failed build is never taken for a finished image. Errors travel as text, and an
 * empty string means success.
 */
#include "e2e/ntfs_image.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/program_runner.h"
#include "e2e/programs.h"

namespace qm::e2e {

namespace fs = std::filesystem;

namespace {

std::string failed(const std::string& step, const RunResult& run) {
  std::ostringstream why;
  why << step << ": " << run;
  return why.str();
}

std::string make_image(const fs::path& image, uint64_t volume_bytes,
                       const std::vector<ImageFile>& files) {
  {
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot create " + image.string();
  }
  // mkntfs is given no size, so the file must have its full length first.
  fs::resize_file(image, volume_bytes);
  RunResult format = run_program(QM_MKNTFS, {"-F", "-f", "-q", "-L", "qm", image.string()});
  if (format.exit_code != 0) return failed("mkntfs", format);
  const fs::path source = image.string() + ".data";
  for (const ImageFile& file : files) {
    {
      // The inner scope closes the stream, which flushes the data before ntfscp reads it.
      std::ofstream out(source, std::ios::binary | std::ios::trunc);
      std::string block(4096, 'q');
      // 10000 bytes go out as 4096, 4096 and 1808.
      for (uint64_t left = file.size; left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
    }
    RunResult copy = run_program(QM_NTFSCP, {"-q", image.string(), source.string(), file.name});
    if (copy.exit_code != 0) return failed("ntfscp " + file.name, copy);
  }
  fs::remove(source);
  return {};
}

}  // namespace

NtfsImage ntfs_image(const std::string& name, uint64_t volume_bytes,
                     const std::vector<ImageFile>& files) {
  if (std::string(QM_MKNTFS).empty() || std::string(QM_NTFSCP).empty()) {
    return {"", "mkntfs and ntfscp (ntfs-3g) are needed to make test images"};
  }
  const fs::path dir = scratch_dir();
  const fs::path image = dir / name;
  const int lock = ::open((image.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  NtfsImage result{image.string(), ""};
  // Looked up only after the lock is requested, so a process that waited finds the image another
  // one just made.
  if (!fs::exists(image)) {
    const fs::path partial = image.string() + ".partial";
    result.error = make_image(partial, volume_bytes, files);
    if (result.error.empty()) fs::rename(partial, image);
  }
  // Closing the descriptor releases the lock.
  if (lock >= 0) ::close(lock);
  if (!result.error.empty()) result.path.clear();
  return result;
}

}  // namespace qm::e2e
