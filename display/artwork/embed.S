/* SPDX-License-Identifier: MIT */
/* The artwork data files, embedded as read-only data. */
#if defined(_WIN32)
  .section .rdata,"dr"
#else
  .section .rodata
#endif
  .balign 16
  .globl swingarm_face_bgr
swingarm_face_bgr:
  .incbin "face.bgr"
  .globl swingarm_face_bgr_end
swingarm_face_bgr_end:
  .balign 16
  .globl swingarm_needles_bin
swingarm_needles_bin:
  .incbin "needles.bin"
  .globl swingarm_needles_bin_end
swingarm_needles_bin_end:
#if defined(__ELF__)
  .section .note.GNU-stack,"",@progbits
#endif
