/*
 * Fills a freshly formatted NTFS image with a large, realistic tree for the
 * benchmark, through the ntfs-3g library (no mount): directories two levels
 * deep, files with names of 8 to 40 characters (a few of them non-ASCII), a
 * hard link now and then, and a number of large sparse files whose sizes lie
 * above the default report threshold.
 *
 *   make_bench_image --files N --dirs D --large L [--link-every K]
 *                    [--small-max B] [--seed S] IMAGE
 *
 * The tree is fully determined by its arguments and the seed, so two images
 * made with the same arguments list the same large files. Files are created
 * directory by directory with the directory kept open, which keeps every
 * index small and avoids reopening parents. Progress and the creation rate
 * go to standard error; the large files' sizes and paths go to standard
 * output, largest first, for checking the scanners' answers.
 *
 * Ordinary files are empty unless --small-max gives them a size: then each
 * gets 1 to B bytes of resident data (B up to a few hundred keeps them
 * inside their records), so that a listing of every non-empty file lists
 * nearly all of them, many sharing a size.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/cache.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>

static uint64_t rng_state = 0x9E3779B97F4A7C15ull;

static uint64_t next_random(void) {
  /* splitmix64: small, fast, and the same on every machine */
  uint64_t z = (rng_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

static unsigned random_below(unsigned n) { return (unsigned)(next_random() % n); }

static double now_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Non-ASCII pieces, UTF-8: Latin accents, Cyrillic, CJK, and a character
 * outside the BMP (a surrogate pair on disk). */
static const char* const WIDE_PIECES[] = {
    "\xc3\xa9t\xc3\xa9", "gr\xc3\xbc\xc3\x9f" "e", "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5",
    "\xe6\x96\x87\xe6\xa1\xa3", "\xf0\x9f\x93\xa6", "na\xc3\xafve",
};

static const char* const EXTENSIONS[] = {".txt", ".dat", ".log", ".jpg", ".bin", ".cfg",
                                         ".dll", ".json", ".xml", ".png", ".tmp", ""};

/* Writes a unique name of 8 to 40 characters into buf: random letters and
 * digits, a serial number that makes it unique in its directory, an
 * extension, and in about one name of 200 a non-ASCII piece. */
static void make_name(char* buf, size_t cap, unsigned long serial) {
  static const char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  const char* ext = EXTENSIONS[random_below(sizeof EXTENSIONS / sizeof EXTENSIONS[0])];
  char tail[32];
  int tail_len = snprintf(tail, sizeof tail, "_%lu%s", serial, ext);
  int target = 8 + (int)random_below(33); /* 8..40 characters */
  int stem = target - tail_len;
  if (stem < 1) stem = 1;
  size_t pos = 0;
  if (random_below(200) == 0) {
    const char* wide = WIDE_PIECES[random_below(sizeof WIDE_PIECES / sizeof WIDE_PIECES[0])];
    size_t len = strlen(wide);
    memcpy(buf, wide, len);
    pos = len;
    stem -= 3;
  }
  for (int i = 0; i < stem && pos + 1 < cap; ++i) buf[pos++] = ALPHABET[random_below(64)];
  snprintf(buf + pos, cap - pos, "%s", tail);
}

static ntfs_inode* create_child(ntfs_inode* dir, const char* name, mode_t type) {
  ntfschar* uname = NULL;
  int len = ntfs_mbstoucs(name, &uname);
  if (len < 0) {
    fprintf(stderr, "cannot convert name %s\n", name);
    return NULL;
  }
  ntfs_inode* ni = ntfs_create(dir, const_cpu_to_le32(0), uname, (u8)len, type);
  if (!ni) fprintf(stderr, "create %s: %s\n", name, strerror(errno));
  free(uname);
  return ni;
}

static int link_child(ntfs_inode* ni, ntfs_inode* dir, const char* name) {
  ntfschar* uname = NULL;
  int len = ntfs_mbstoucs(name, &uname);
  if (len < 0) return -1;
  int rc = ntfs_link(ni, dir, uname, (u8)len);
  if (rc) fprintf(stderr, "link %s: %s\n", name, strerror(errno));
  free(uname);
  return rc;
}

/* Gives a file an unnamed data stream of `size` bytes: sparse when it does not
 * fit in the record, resident zeros when it does. */
static int set_sparse_size(ntfs_inode* ni, int64_t size) {
  ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
  if (!na) return -1;
  int rc = ntfs_attr_truncate(na, size);
  ntfs_attr_close(na);
  return rc;
}

struct large_file {
  int64_t size;
  char path[320];
};

static int by_size_desc(const void* a, const void* b) {
  const struct large_file* x = a;
  const struct large_file* y = b;
  return (x->size < y->size) - (x->size > y->size);
}

int main(int argc, char** argv) {
  unsigned long files = 20000, dirs = 100, large = 100, link_every = 500, seed = 1, small_max = 0;
  const char* image = NULL;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && strcmp(argv[i], "--files") == 0) files = strtoul(argv[++i], NULL, 10);
    else if (i + 1 < argc && strcmp(argv[i], "--dirs") == 0) dirs = strtoul(argv[++i], NULL, 10);
    else if (i + 1 < argc && strcmp(argv[i], "--large") == 0) large = strtoul(argv[++i], NULL, 10);
    else if (i + 1 < argc && strcmp(argv[i], "--link-every") == 0) link_every = strtoul(argv[++i], NULL, 10);
    else if (i + 1 < argc && strcmp(argv[i], "--seed") == 0) seed = strtoul(argv[++i], NULL, 10);
    else if (i + 1 < argc && strcmp(argv[i], "--small-max") == 0) small_max = strtoul(argv[++i], NULL, 10);
    else image = argv[i];
  }
  if (!image || dirs == 0) {
    fprintf(stderr, "usage: make_bench_image --files N --dirs D --large L [--link-every K] [--small-max B] [--seed S] IMAGE\n");
    return 2;
  }
  rng_state ^= seed * 0xD1B54A32D192ED03ull;

  ntfs_volume* vol = ntfs_mount(image, NTFS_MNT_EXCLUSIVE);
  if (!vol) {
    fprintf(stderr, "cannot open %s as NTFS: %s\n", image, strerror(errno));
    return 1;
  }
  ntfs_create_lru_caches(vol);
  const int64_t volume_bytes = vol->nr_clusters * (int64_t)vol->cluster_size;
  const uint64_t spread = volume_bytes > (2LL << 30) ? (uint64_t)(volume_bytes - (1LL << 30) - 314572800LL) : (1u << 20);
  ntfs_inode* root = ntfs_inode_open(vol, FILE_root);
  if (!root) {
    fprintf(stderr, "cannot open the root directory\n");
    return 1;
  }

  /* About sqrt(dirs) top-level directories, each holding its share of leaf
   * directories; files go into the leaves. */
  unsigned long tops = 1;
  while (tops * tops < dirs) ++tops;
  struct large_file* bigs = calloc(large ? large : 1, sizeof *bigs);
  unsigned long made = 0, links = 0, bigs_made = 0, leaf = 0;
  const unsigned long large_every = large ? (files / large ? files / large : 1) : 0;
  ntfs_inode* link_dir = NULL; /* a leaf of an earlier top, for cross-directory links */
  const double start = now_seconds();
  double last_report = start;

  for (unsigned long t = 0; t < tops && leaf < dirs; ++t) {
    char top_name[64];
    snprintf(top_name, sizeof top_name, "Project %02lu", t);
    ntfs_inode* top = create_child(root, top_name, S_IFDIR);
    if (!top) return 1;
    for (unsigned long s = 0; s < tops && leaf < dirs; ++s, ++leaf) {
      char leaf_name[96];
      make_name(leaf_name, sizeof leaf_name, leaf);
      ntfs_inode* dir = create_child(top, leaf_name, S_IFDIR);
      if (!dir) return 1;
      const unsigned long share = files / dirs + (leaf < files % dirs ? 1 : 0);
      for (unsigned long f = 0; f < share; ++f, ++made) {
        char name[128];
        make_name(name, sizeof name, f);
        ntfs_inode* ni = create_child(dir, name, S_IFREG);
        if (!ni) return 1;
        if (large_every && made % large_every == large_every / 2 && bigs_made < large) {
          /* from 300 MiB up to the volume's size less 1 GiB, distinct sizes;
           * some readers refuse a file larger than its volume */
          int64_t size = 314572800LL + (int64_t)(next_random() % spread) + (int64_t)bigs_made;
          if (set_sparse_size(ni, size)) {
            fprintf(stderr, "sparse size for %s: %s\n", name, strerror(errno));
            return 1;
          }
          bigs[bigs_made].size = size;
          snprintf(bigs[bigs_made].path, sizeof bigs[bigs_made].path, "%s/%s/%s", top_name,
                   leaf_name, name);
          ++bigs_made;
        } else if (small_max) {
          int64_t size = 1 + (int64_t)(next_random() % small_max);
          if (set_sparse_size(ni, size)) {
            fprintf(stderr, "size for %s: %s\n", name, strerror(errno));
            return 1;
          }
        }
        if (link_every && link_dir && made % link_every == 0) {
          char link_name[160];
          snprintf(link_name, sizeof link_name, "link %lu of %s", made, name);
          if (link_child(ni, link_dir, link_name) == 0) ++links;
        }
        ntfs_inode_close(ni);
        const double now = now_seconds();
        if (now - last_report >= 5.0) {
          fprintf(stderr, "  %lu files, %.0f files/s\n", made, made / (now - start));
          last_report = now;
        }
      }
      if (s == 0) {
        /* keep this top's first leaf open as the target of later links */
        if (link_dir) ntfs_inode_close(link_dir);
        link_dir = dir;
      } else {
        ntfs_inode_close(dir);
      }
    }
    ntfs_inode_close(top);
  }
  if (link_dir) ntfs_inode_close(link_dir);
  ntfs_inode_close(root);
  const double elapsed = now_seconds() - start;
  if (ntfs_umount(vol, FALSE)) {
    fprintf(stderr, "unmount failed: %s\n", strerror(errno));
    return 1;
  }
  fprintf(stderr, "made %lu files (%lu large, %lu hard links) in %lu directories: %.1f s, %.0f files/s\n",
          made, bigs_made, links, leaf + tops, elapsed, made / (elapsed > 0 ? elapsed : 1));
  qsort(bigs, bigs_made, sizeof *bigs, by_size_desc);
  for (unsigned long i = 0; i < bigs_made; ++i) printf("%lld\t%s\n", (long long)bigs[i].size, bigs[i].path);
  free(bigs);
  return 0;
}
