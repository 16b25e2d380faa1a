# The VMDK and qcow2 images of vm_image_test.cpp, made from the raw test
# volumes by images/make_vm_images.sh with qemu-img and qemu-io (package
# qemu-utils) into ${QM_E2E_IMAGE_DIR}/vm. Without qemu-img they are not
# made, and the tests that read them fail naming the missing file.
find_program(QM_QEMU_IMG_PROGRAM qemu-img)
find_program(QM_QEMU_IO_PROGRAM qemu-io)
find_program(QM_VM_SFDISK sfdisk PATHS /usr/sbin /sbin)
find_program(QM_VM_PYTHON3 python3)
qm_add_ntfs_image(e2e_chain ${CMAKE_CURRENT_SOURCE_DIR}/images/chain_base.desc 32M)
if(QM_QEMU_IMG_PROGRAM AND QM_QEMU_IO_PROGRAM AND QM_VM_SFDISK AND QM_VM_PYTHON3 AND
   NOT QM_TEST_IMAGES_FROM)
  set(vm_stamp ${QM_E2E_IMAGE_DIR}/vm/made)
  set(vm_src ${CMAKE_CURRENT_SOURCE_DIR}/images)
  add_custom_command(
    OUTPUT ${vm_stamp}
    COMMAND sh ${vm_src}/make_vm_images.sh ${QM_QEMU_IMG_PROGRAM} ${QM_QEMU_IO_PROGRAM}
            ${QM_VM_SFDISK} ${QM_VM_PYTHON3} $<TARGET_FILE:ntfs_image_builder>
            $<TARGET_FILE:ntfs_image_dump> ${QM_E2E_IMAGE_DIR} ${QM_E2E_IMAGE_DIR}/vm ${vm_src}
    DEPENDS ${vm_src}/make_vm_images.sh ${vm_src}/write_overlay.py ${vm_src}/chain_layer2.desc
            ${vm_src}/chain_layer3.desc ${QM_E2E_IMAGE_DIR}/e2e_chain.img
            ${QM_E2E_IMAGE_DIR}/basic.img ${QM_E2E_IMAGE_DIR}/disk_windows.img
    COMMENT "Building the VMDK and qcow2 test images"
    VERBATIM)
  add_custom_target(qm_vm_images DEPENDS ${vm_stamp})
  add_dependencies(qm_vm_images qm_image_e2e_chain qm_image_basic qm_image_disk_windows)
  add_dependencies(quillmoss_e2e qm_vm_images)
  add_dependencies(test_images qm_vm_images)
endif()
