# Test images, built at build time by the target `test_images`.
#
#   qm_add_ntfs_image(NAME DESCRIPTION SIZE [MKNTFS_ARGS ...])
#     formats ${QM_IMAGE_DIR}/NAME.img (SIZE bytes, sparse) with mkntfs and
#     the given extra arguments (-c CLUSTER, -s SECTOR), carries out
#     DESCRIPTION on it with ntfs_image_builder and writes NAME.manifest (what
#     was created, with record numbers), NAME.dump (the library's view) and
#     NAME.export (the library's view of the whole-volume export).
#
#   qm_add_changed_image(NAME BASE CHANGES)
#     copies the image BASE and carries out CHANGES on the copy: a second
#     state of the same volume, with the same three views.
#
#   qm_add_windows_volume(NAME ARCHIVE)
#     unpacks the gzip-compressed volume ARCHIVE into the sparse file
#     ${QM_IMAGE_DIR}/windows/NAME.vol and writes windows/NAME.dump and
#     windows/NAME.export.
#
#   qm_add_windows_disk(NAME ARCHIVE)
#     unpacks the gzip-compressed whole disk ARCHIVE into the sparse file
#     ${QM_IMAGE_DIR}/windows/NAME.raw (no dump: the library reads volumes).
#
#   qm_add_disk_image(NAME SIZE_MIB SECTOR_SIZE LABEL PART...)
#     writes the whole disk ${QM_IMAGE_DIR}/NAME.img with
#     tools/disk_image/make_disk.py: a partition table (LABEL gpt or dos) in
#     SECTOR_SIZE-byte sectors and its partitions, each
#     START_MIB:SIZE_MIB:TYPE[:CONTENT]; CONTENT is fat or the NAME of an
#     image made by qm_add_ntfs_image in the same directory, copied in.
#     Needs python3, sfdisk (package fdisk) and mkfs.fat (dosfstools).
#
# The functions need the targets ntfs_image_builder and ntfs_image_dump
# (tools/image_builder) and do nothing without them.
#
# QM_TEST_IMAGES_FROM, another build tree of the same checkout, makes this
# one read that tree's images instead of making its own (the functions then
# do nothing): the sanitizer build's tests read the same images as the
# native build's, made once. This tree's test_images brings that tree's up
# to date; the tests only read them.
set(QM_TEST_IMAGES_FROM "" CACHE PATH
    "A build tree whose test images this one reads instead of making its own (empty: make them here)")
if(QM_TEST_IMAGES_FROM)
  set(QM_IMAGE_DIR ${QM_TEST_IMAGES_FROM}/images)
else()
  set(QM_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
endif()
set(QM_IMAGE_TOOLS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QM_DISK_TOOLS_DIR ${CMAKE_CURRENT_LIST_DIR}/../disk_image)
find_program(QM_PYTHON3 python3)
find_program(QM_SFDISK sfdisk PATHS /usr/sbin /sbin)
find_program(QM_MKFS_FAT mkfs.fat PATHS /usr/sbin /sbin)

if(NOT TARGET test_images AND QM_TEST_IMAGES_FROM)
  add_custom_target(test_images ALL
    COMMAND ${CMAKE_COMMAND} --build ${QM_TEST_IMAGES_FROM} --target test_images
    COMMENT "Bringing the test images of ${QM_TEST_IMAGES_FROM} up to date"
    USES_TERMINAL)
elseif(NOT TARGET test_images)
  add_custom_target(test_images ALL)
endif()

function(qm_add_ntfs_image name description size)
  if(NOT TARGET ntfs_image_builder OR NOT TARGET ntfs_image_dump OR QM_TEST_IMAGES_FROM)
    return()
  endif()
  get_filename_component(description ${description} ABSOLUTE)
  set(image ${QM_IMAGE_DIR}/${name}.img)
  add_custom_command(
    OUTPUT ${image} ${QM_IMAGE_DIR}/${name}.manifest ${QM_IMAGE_DIR}/${name}.dump
           ${QM_IMAGE_DIR}/${name}.export
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_IMAGE_DIR}
    COMMAND ${QM_IMAGE_TOOLS_DIR}/make_image.sh ${QM_MKNTFS}
            $<TARGET_FILE:ntfs_image_builder> $<TARGET_FILE:ntfs_image_dump>
            ${description} ${image} ${size} ${ARGN}
    DEPENDS ${description} ${QM_IMAGE_TOOLS_DIR}/make_image.sh
            ntfs_image_builder ntfs_image_dump
    COMMENT "Building test image ${name}"
    VERBATIM)
  add_custom_target(qm_image_${name} DEPENDS ${image})
  add_dependencies(test_images qm_image_${name})
endfunction()

# qm_add_changed_image(NAME BASE CHANGES): ${QM_IMAGE_DIR}/NAME.img is a copy
# of the image BASE (made by qm_add_ntfs_image) with the description CHANGES
# carried out on it: a second state of the same volume (same serial number,
# the records it keeps keep their numbers), with the same views beside it.
function(qm_add_changed_image name base changes)
  if(NOT TARGET ntfs_image_builder OR NOT TARGET ntfs_image_dump OR QM_TEST_IMAGES_FROM)
    return()
  endif()
  get_filename_component(changes ${changes} ABSOLUTE)
  set(image ${QM_IMAGE_DIR}/${name}.img)
  add_custom_command(
    OUTPUT ${image} ${QM_IMAGE_DIR}/${name}.manifest ${QM_IMAGE_DIR}/${name}.dump
           ${QM_IMAGE_DIR}/${name}.export
    COMMAND ${QM_IMAGE_TOOLS_DIR}/change_image.sh
            $<TARGET_FILE:ntfs_image_builder> $<TARGET_FILE:ntfs_image_dump>
            ${QM_IMAGE_DIR}/${base}.img ${changes} ${image}
    DEPENDS ${changes} ${QM_IMAGE_TOOLS_DIR}/change_image.sh ${QM_IMAGE_DIR}/${base}.img
            ntfs_image_builder ntfs_image_dump
    COMMENT "Building test image ${name} from ${base}"
    VERBATIM)
  add_custom_target(qm_image_${name} DEPENDS ${image})
  add_dependencies(qm_image_${name} qm_image_${base})
  add_dependencies(test_images qm_image_${name})
endfunction()

function(qm_add_windows_volume name archive)
  if(NOT TARGET ntfs_image_dump OR QM_TEST_IMAGES_FROM)
    return()
  endif()
  if(NOT EXISTS ${archive})
    # The tests that read the volume fail and name it.
    message(WARNING "Windows volume ${archive} is missing: windows/${name}.vol is not made")
    return()
  endif()
  set(volume ${QM_IMAGE_DIR}/windows/${name}.vol)
  add_custom_command(
    OUTPUT ${volume} ${QM_IMAGE_DIR}/windows/${name}.dump ${QM_IMAGE_DIR}/windows/${name}.export
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_IMAGE_DIR}/windows
    COMMAND ${QM_IMAGE_TOOLS_DIR}/unpack_volume.sh $<TARGET_FILE:ntfs_image_dump>
            ${archive} ${volume} ${QM_IMAGE_DIR}/windows/${name}.dump
    DEPENDS ${archive} ${QM_IMAGE_TOOLS_DIR}/unpack_volume.sh ntfs_image_dump
    COMMENT "Unpacking Windows volume ${name}"
    VERBATIM)
  add_custom_target(qm_volume_${name} DEPENDS ${volume})
  add_dependencies(test_images qm_volume_${name})
endfunction()

function(qm_add_windows_disk name archive)
  if(NOT TARGET ntfs_image_dump OR QM_TEST_IMAGES_FROM)
    return()
  endif()
  if(NOT EXISTS ${archive})
    # The tests that read the disk fail and name it.
    message(WARNING "Windows disk ${archive} is missing: windows/${name}.raw is not made")
    return()
  endif()
  set(disk ${QM_IMAGE_DIR}/windows/${name}.raw)
  add_custom_command(
    OUTPUT ${disk}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_IMAGE_DIR}/windows
    COMMAND ${QM_IMAGE_TOOLS_DIR}/unpack_volume.sh - ${archive} ${disk} -
    DEPENDS ${archive} ${QM_IMAGE_TOOLS_DIR}/unpack_volume.sh
    COMMENT "Unpacking Windows disk ${name}"
    VERBATIM)
  add_custom_target(qm_disk_${name} DEPENDS ${disk})
  add_dependencies(test_images qm_disk_${name})
endfunction()

function(qm_add_disk_image name size_mib sector label)
  if(NOT TARGET ntfs_image_builder OR NOT QM_PYTHON3 OR NOT QM_SFDISK OR NOT QM_MKFS_FAT OR
     QM_TEST_IMAGES_FROM)
    return()
  endif()
  set(disk ${QM_IMAGE_DIR}/${name}.img)
  set(parts)
  set(inputs)
  foreach(part ${ARGN})
    string(REPLACE ":" ";" fields "${part}")
    list(LENGTH fields count)
    if(count GREATER 3)
      list(GET fields 3 content)
      if(NOT content STREQUAL "fat")
        list(POP_BACK fields)
        list(APPEND fields ${QM_IMAGE_DIR}/${content}.img)
        list(APPEND inputs ${QM_IMAGE_DIR}/${content}.img)
        list(JOIN fields ":" part)
      endif()
    endif()
    list(APPEND parts ${part})
  endforeach()
  get_filename_component(sfdisk_dir ${QM_SFDISK} DIRECTORY)
  get_filename_component(mkfs_dir ${QM_MKFS_FAT} DIRECTORY)
  add_custom_command(
    OUTPUT ${disk}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_IMAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E env "PATH=${sfdisk_dir}:${mkfs_dir}:$ENV{PATH}"
            ${QM_PYTHON3} ${QM_DISK_TOOLS_DIR}/make_disk.py ${disk} ${size_mib} ${sector} ${label}
            ${parts}
    DEPENDS ${QM_DISK_TOOLS_DIR}/make_disk.py ${inputs}
    COMMENT "Building test disk ${name}"
    VERBATIM)
  add_custom_target(qm_image_${name} DEPENDS ${disk})
  add_dependencies(test_images qm_image_${name})
endfunction()

#   qm_add_qemu_image(NAME SOURCE FORMAT [OPTIONS])
#     converts the built image ${QM_IMAGE_DIR}/SOURCE with `qemu-img convert
#     -O FORMAT [-o OPTIONS]` into ${QM_IMAGE_DIR}/NAME (package qemu-utils).
#
#   qm_add_written_image(NAME INPUTS... COMMAND ARGS...)
#     writes ${QM_IMAGE_DIR}/NAME with tools/disk_image/write_vhd.py ARGS
#     (the formats qemu-img cannot make: differencing and logged images);
#     INPUTS are the built images it reads, ARGS name them by path.
find_program(QM_QEMU_IMG qemu-img)

# The target that makes the built image `file` (NAME.img or any other name).
function(qm_image_target_of file out)
  string(REGEX REPLACE "\\.img$" "" base ${file})
  string(MAKE_C_IDENTIFIER ${base} id)
  set(${out} qm_image_${id} PARENT_SCOPE)
endfunction()

# Makes `target` wait for the targets of the built images `inputs`.
function(qm_image_after target)
  foreach(input ${ARGN})
    qm_image_target_of(${input} input_target)
    if(TARGET ${input_target})
      add_dependencies(${target} ${input_target})
    endif()
  endforeach()
endfunction()

function(qm_add_qemu_image name source format)
  if(NOT QM_QEMU_IMG OR QM_TEST_IMAGES_FROM)
    return()
  endif()
  set(options)
  if(ARGN)
    set(options -o ${ARGN})
  endif()
  set(image ${QM_IMAGE_DIR}/${name})
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${image}
    COMMAND ${QM_QEMU_IMG} convert -f raw -O ${format} ${options} ${QM_IMAGE_DIR}/${source} ${image}
    DEPENDS ${QM_IMAGE_DIR}/${source}
    COMMENT "Converting test image ${source} to ${name}"
    VERBATIM)
  qm_image_target_of(${name} target)
  add_custom_target(${target} DEPENDS ${image})
  qm_image_after(${target} ${source})
  add_dependencies(test_images ${target})
endfunction()

function(qm_add_written_image name)
  if(NOT QM_PYTHON3 OR QM_TEST_IMAGES_FROM)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "INPUTS;COMMAND")
  set(image ${QM_IMAGE_DIR}/${name})
  set(inputs)
  foreach(input ${arg_INPUTS})
    list(APPEND inputs ${QM_IMAGE_DIR}/${input})
  endforeach()
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${image}
    COMMAND ${arg_COMMAND}
    WORKING_DIRECTORY ${QM_IMAGE_DIR}
    DEPENDS ${inputs} ${QM_DISK_TOOLS_DIR}/write_vhd.py
    COMMENT "Writing test image ${name}"
    VERBATIM)
  qm_image_target_of(${name} target)
  add_custom_target(${target} DEPENDS ${image})
  qm_image_after(${target} ${arg_INPUTS})
  add_dependencies(test_images ${target})
endfunction()

#   qm_add_ewf_image(NAME SOURCE TOOL [TOOL_ARGS ...])
#     writes the Expert Witness image ${QM_IMAGE_DIR}/ewf/NAME.E01 (and its
#     further segments, NAME.E02 ...) of the built image SOURCE (a file name
#     in ${QM_IMAGE_DIR}) with TOOL, ewfacquire or ewfacquirestream (package
#     ewf-tools), given TOOL_ARGS. The older kinds name their first segment
#     otherwise: with `-f ewf` it is NAME.e01, with `-f smart` NAME.s01.
#     Without the tool the image is not made and the tests that read it fail,
#     naming it.
find_program(QM_EWFACQUIRE ewfacquire)
find_program(QM_EWFACQUIRESTREAM ewfacquirestream)

function(qm_add_ewf_image name source tool)
  if(QM_TEST_IMAGES_FROM)
    return()
  endif()
  if(tool STREQUAL "ewfacquire")
    set(program ${QM_EWFACQUIRE})
  else()
    set(program ${QM_EWFACQUIRESTREAM})
  endif()
  if(NOT program)
    message(WARNING "${tool} (package ewf-tools) is missing: ewf/${name}.E01 is not made")
    return()
  endif()
  set(extension E01)
  list(FIND ARGN -f format_at)
  if(format_at GREATER -1)
    math(EXPR format_at "${format_at} + 1")
    list(GET ARGN ${format_at} format)
    if(format STREQUAL "ewf")
      set(extension e01)
    elseif(format STREQUAL "smart")
      set(extension s01)
    endif()
  endif()
  set(image ${QM_IMAGE_DIR}/ewf/${name}.${extension})
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_IMAGE_DIR}/ewf
    COMMAND sh ${QM_IMAGE_TOOLS_DIR}/make_ewf.sh ${program} ${QM_IMAGE_DIR}/${source}
            ${QM_IMAGE_DIR}/ewf/${name}.${extension} ${ARGN}
    DEPENDS ${QM_IMAGE_DIR}/${source} ${QM_IMAGE_TOOLS_DIR}/make_ewf.sh
    COMMENT "Building Expert Witness image ${name}"
    VERBATIM)
  add_custom_target(qm_ewf_${name} DEPENDS ${image})
  add_dependencies(test_images qm_ewf_${name})
endfunction()
