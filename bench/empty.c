// SPDX-License-Identifier: MIT
/* An empty static C program: what starting and reaping a process costs. */
int main(void) { return 0; }
