; Timers: two interrupts, each toggling its own pin, so that both interrupt vectors the
; bootloader forwards are used: Timer0 (high priority, 0x808) toggles RB1 every 65536
; cycles, Timer1 (low priority, 0x818) toggles RB2 every 131072 cycles.
; Built for either chip: gpasm -p p18f2550 (or p18f2455) -o timers.hex timers.asm

        include <p18cxxx.inc>
        errorlevel -302         ; every register here is reached through the access bank

        org     0x800
        goto    main

        org     0x808
high_isr:
        bcf     INTCON, TMR0IF, A
rb1_toggle:
        btg     LATB, 1, A
        retfie  FAST

        org     0x818
low_isr:
        bcf     PIR1, TMR1IF, A
        btg     LATB, 2, A
        retfie

main:
        clrf    LATB, A
        clrf    TRISB, A
        bsf     RCON, IPEN, A
        bcf     IPR1, TMR1IP, A
        bsf     PIE1, TMR1IE, A
        ; Both timers count instruction cycles and run free: the interrupt's latency does
        ; not move the next overflow.
        movlw   b'00010001'     ; Timer1 on, 16 bit, prescaler 1:2
        movwf   T1CON, A
        movlw   b'10001000'     ; Timer0 on, 16 bit, no prescaler
        movwf   T0CON, A
        movlw   b'11100000'     ; GIEH, GIEL, TMR0IE
        movwf   INTCON, A
idle:
        bra     idle

        end
