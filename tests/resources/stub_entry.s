# Entry point of the resource stub: a PE image needs code to be a valid executable; the resources are
# what is under test, so the entry just returns 0.
    .text
    .globl  stub_entry
stub_entry:
    xorl    %eax, %eax
    ret
