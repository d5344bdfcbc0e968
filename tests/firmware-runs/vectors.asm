; What the bootloader below 0x800 amounts to once it starts the application: the reset and
; both interrupt vectors jump to the application's copies at 0x800, 0x808 and 0x818.
; Built for either chip: gpasm -p p18f2550 (or p18f2455) -o vectors.hex vectors.asm

        include <p18cxxx.inc>

        ; The read-back image holds no configuration words; the board's bootloader runs with
        ; the watchdog off, which an erased configuration would turn on.
        config  WDT = OFF

        org     0x0000
        goto    0x800

        org     0x0008
        goto    0x808

        org     0x0018
        goto    0x818

        end
