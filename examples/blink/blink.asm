; Blink: toggles RB0 about twice a second on a PIC18F2550 with a 20 MHz crystal.
; Linked at 0x800 so the USB bootloader below it stays in place; the bootloader jumps
; to 0x800 on reset and forwards the interrupt vectors to 0x808 and 0x818.

        list    p=18f2550
        include <p18f2550.inc>
        errorlevel -302         ; every register here is reached through the access bank

        ; Configuration words, as a bootloader-friendly board keeps them.
        config  PLLDIV = 5, CPUDIV = OSC1_PLL2, USBDIV = 2
        config  FOSC = HSPLL_HS, FCMEN = OFF, IESO = OFF
        config  PWRT = ON, BOR = ON, VREGEN = ON
        config  WDT = OFF, MCLRE = ON, LPT1OSC = OFF, PBADEN = OFF
        config  STVREN = ON, LVP = OFF, XINST = OFF

delay1  equ     0x00
delay2  equ     0x01
delay3  equ     0x02

        org     0x800
reset_vector:
        goto    main

        org     0x808
high_isr:
        retfie  FAST

        org     0x818
low_isr:
        retfie

        org     0x820
main:
        clrf    LATB, A
        clrf    TRISB, A
loop:
        btg     LATB, 0, A
        call    wait
        bra     loop

; About a quarter of a second at 12 MIPS.
wait:
        movlw   .12
        movwf   delay3, A
wait3:  clrf    delay2, A
wait2:  clrf    delay1, A
wait1:  decfsz  delay1, F, A
        bra     wait1
        decfsz  delay2, F, A
        bra     wait2
        decfsz  delay3, F, A
        bra     wait3
        return

        ; Data EEPROM: a firmware tag the application can read.
        org     0xF00000
        de      "BLINK", 0x01, 0x00

        end
