/* SPDX-License-Identifier: MIT */
/* The artwork at twice the size, embedded as read-only data (see embed.S). */
#if defined(_WIN32)
  .section .rdata,"dr"
#else
  .section .rodata
#endif
  .balign 16
  .globl swingarm_face_2x_bgr
swingarm_face_2x_bgr:
  .incbin "face@2x.bgr"
  .globl swingarm_face_2x_bgr_end
swingarm_face_2x_bgr_end:
  .balign 16
  .globl swingarm_needles_2x_bin
swingarm_needles_2x_bin:
  .incbin "needles@2x.bin"
  .globl swingarm_needles_2x_bin_end
swingarm_needles_2x_bin_end:
#if defined(__ELF__)
  .section .note.GNU-stack,"",@progbits
#endif
