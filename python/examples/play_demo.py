#!/usr/bin/env python3
"""Plays the demo cartridge: walks the player to a target place on the screen.

Usage: play_demo.py DEMO_CARTRIDGE [X Y]

Each frame the script finds the player twice: in memory, where the demo
keeps the player's sprite entry before it copies it to the sprite attribute
memory (the page at 0xC000, copied in at V-blank), and on the screen, by
looking for the player's tile drawn in its palette. It holds the arrows that
lead from the place in memory towards the target, and stops once the screen
shows the player on the target (within a step: it moves 2 pixels a frame).
The screen lags the entry by two frames: it is the frame before, drawn from
the entry copied the frame before that. Exit status 0 once there, 1 if that
takes more than 600 frames.
"""

import argparse
import sys

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

import lumacart

SHADES = np.array([255, 170, 85, 0], dtype=np.uint8)
PLAYER = 0  # the demo's sprite for the player
SHADOW_ENTRY = 0xC000 + 4 * PLAYER  # the demo's copy of it, updated as the player moves
SPEED = 2  # pixels a frame


def player_in_memory(machine):
    """The player's top-left corner on the screen, from the demo's sprite entry."""
    y, x = machine.memory[SHADOW_ENTRY : SHADOW_ENTRY + 2]
    return x - 8, y - 16


def player_look(machine):
    """The player's picture as the renderer draws it: greys, -1 where transparent."""
    sprite = machine.sprites()[PLAYER]
    tall = machine.raw_memory[0xFF40] & 0x04
    colours = machine.tile(sprite.tile, "sprite")
    if tall:  # 8x16 sprites go on into the next tile
        colours = np.vstack([colours, machine.tile((sprite.tile + 1) % 256, "sprite")])
    if sprite.attributes & 0x20:
        colours = colours[:, ::-1]
    if sprite.attributes & 0x40:
        colours = colours[::-1]
    palette = int(machine.raw_memory[0xFF49 if sprite.attributes & 0x10 else 0xFF48])
    greys = SHADES[(palette >> (2 * colours.astype(int))) & 3].astype(int)
    return np.where(colours == 0, -1, greys)


def player_on_screen(machine, look):
    """Where the screen shows the player's picture best, or None where no place
    shows most of it (the demo's moving sprites pass over the player)."""
    height, width = look.shape
    windows = sliding_window_view(machine.screen, (height, width))
    ink = look >= 0
    score = (windows[:, :, ink] == look[ink]).mean(axis=2)
    row, column = np.unravel_index(np.argmax(score), score.shape)
    return (int(column), int(row)) if score[row, column] >= 0.6 else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cartridge", help="path of the demo cartridge (build/roms/demo/demo.gb)")
    parser.add_argument("x", type=int, nargs="?", default=100, help="target column, 0-152 (default 100)")
    parser.add_argument("y", type=int, nargs="?", default=90, help="target row, 0-112 (default 90)")
    args = parser.parse_args()
    if not (0 <= args.x <= 152 and 0 <= args.y <= 112):
        parser.error("the player walks within columns 0-152 and rows 0-112")

    with lumacart.Machine(args.cartridge) as machine:
        machine.run(20)  # the demo fills video memory with the LCD off, then starts
        going = None
        while machine.frame_count < 600:
            x, y = player_in_memory(machine)
            seen = player_on_screen(machine, player_look(machine))
            if seen is not None and abs(seen[0] - args.x) < SPEED and abs(seen[1] - args.y) < SPEED:
                print(f"frame {machine.frame_count}: the screen shows the player at {seen}: arrived")
                return 0
            arrows = set()
            if abs(x - args.x) >= SPEED:
                arrows.add("right" if x < args.x else "left")
            if abs(y - args.y) >= SPEED:
                arrows.add("down" if y < args.y else "up")
            if arrows != going:
                print(f"frame {machine.frame_count}: player at {(x, y)} (on screen {seen}), "
                      f"holding {' and '.join(sorted(arrows)) or 'nothing'}")
                going = arrows
            machine.buttons = arrows
            machine.run(1)
        print(f"the player did not reach {(args.x, args.y)} in 600 frames", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
