"""The views a bot reads instead of pixels: tile maps, tiles and sprites."""

import numpy as np
import pytest

import lumacart
from conftest import make_image

SHADES = np.array([255, 170, 85, 0], dtype=np.uint8)


def test_tilemap_tile_and_sprites_describe_the_screen(machine):
    machine.run(40)
    machine.press("b")  # holds the scroll and the moving sprites still
    machine.run(3)
    ram = machine.raw_memory
    lcdc, scy, scx, bgp, wy = (int(ram[a]) for a in (0xFF40, 0xFF42, 0xFF43, 0xFF47, 0xFF4A))
    background = machine.tilemap("background")
    assert background.shape == (32, 32) and background.dtype == np.uint8
    start = 0x9C00 if lcdc & 0x08 else 0x9800
    assert np.array_equal(background.ravel(), ram[start : start + 1024])
    start = 0x9C00 if lcdc & 0x40 else 0x9800
    assert np.array_equal(machine.tilemap("window").ravel(), ram[start : start + 1024])

    # The background drawn from the map and the tiles, where no sprite covers it.
    palette = np.array([SHADES[(bgp >> (2 * c)) & 3] for c in range(4)])
    tiles = {n: machine.tile(int(n)) for n in np.unique(background)}
    expected = np.empty((144, 160), dtype=np.uint8)
    for y in range(144):
        row = (y + scy) % 256
        for x in range(160):
            column = (x + scx) % 256
            colour = tiles[background[row // 8, column // 8]][row % 8, column % 8]
            expected[y, x] = palette[colour]
    covered = np.zeros((144, 160), dtype=bool)
    height = 16 if lcdc & 0x04 else 8
    sprites = machine.sprites()
    for s in sprites:
        if s.on_screen:
            covered[max(s.y - 16, 0) : s.y - 16 + height, max(s.x - 8, 0) : s.x] = True
    visible = ~covered[:wy]
    assert covered.any() and visible.sum() > 10000
    assert np.array_equal(machine.screen[:wy][visible], expected[:wy][visible])

    assert [s.index for s in sprites] == list(range(40))
    oam = ram[0xFE00:0xFEA0].reshape(40, 4)
    assert [(s.y, s.x, s.tile, s.attributes) for s in sprites] == [tuple(map(int, e)) for e in oam]
    with pytest.raises(ValueError, match="unknown layer"):
        machine.tilemap("sprites")


@pytest.mark.parametrize(
    "lcdc, y, x",
    [(0x93, 16, 8), (0x93, 9, 8), (0x93, 8, 8), (0x93, 10, 4), (0x93, 159, 8), (0x93, 160, 8),
     (0x93, 0, 0), (0x93, 16, 1), (0x93, 16, 0), (0x93, 16, 167), (0x93, 16, 168),
     (0x93, 100, 100), (0x93, 250, 100), (0x97, 1, 50), (0x97, 0, 50), (0x97, 159, 50),
     (0x91, 100, 100)],
)
def test_a_sprite_is_on_screen_where_the_renderer_draws_it(lcdc, y, x):
    with lumacart.Machine(make_image()) as m:
        raw = m.raw_memory
        raw[0x8020:0x8040] = 0xFF  # tiles 2 and 3: colour 3 throughout, black under OBP0
        raw[0xFF48] = 0xE4
        raw[0xFE00 + 4 * 39 : 0xFE00 + 4 * 40] = [y, x, 2, 0x00]
        raw[0xFF40] = lcdc | 0x02  # drawn with sprites on, whatever lcdc says
        m.run(2)
        drawn = bool((m.screen == 0).any())
        raw[0xFF40] = lcdc
        sprite = m.sprites()[39]
        assert sprite == lumacart.Sprite(39, y, x, 2, 0x00, drawn)


@pytest.mark.parametrize(
    "lcdc, number, kind, address",
    [(0x91, 0x00, "background", 0x8000), (0x81, 0x00, "background", 0x9000),
     (0x81, 0x80, "window", 0x8800), (0x91, 0x80, "window", 0x8800),
     (0x81, 0x7F, "background", 0x97F0), (0x81, 0x00, "sprite", 0x8000), (0x81, 0xFF, "sprite", 0x8FF0)],
)
def test_tile_finds_the_tile_as_its_layer_does(lcdc, number, kind, address):
    with lumacart.Machine(make_image()) as m:
        m.raw_memory[0xFF40] = lcdc
        # Row r: low byte r, high byte 0xF0: colour 2 on the left half, then bits of r.
        for r in range(8):
            m.raw_memory[address + 2 * r : address + 2 * r + 2] = [r, 0xF0]
        tile = m.tile(number, kind)
        assert tile.shape == (8, 8) and tile.dtype == np.uint8
        for r in range(8):
            assert list(tile[r]) == [2 + ((r >> (7 - c)) & 1) if c < 4 else (r >> (7 - c)) & 1
                                     for c in range(8)]
        with pytest.raises(ValueError):
            m.tile(256)
        with pytest.raises(ValueError, match="unknown tile kind"):
            m.tile(0, "map")


def test_writes_through_the_raw_view_show_in_the_next_frame():
    # LCDC 0x93: sprites on, over a background of tile 0, all white.
    with lumacart.Machine(make_image(bytes([0x3E, 0x93, 0xE0, 0x40, 0x18, 0xFE]))) as m:
        m.run(10)
        expected = np.full((144, 160), 255, dtype=np.uint8)
        assert np.array_equal(m.screen, expected)
        raw = m.raw_memory
        raw[0x8010:0x8020] = 0xFF  # tile 1: colour 3 throughout
        raw[0x9800 + 32 * 5 + 6] = 1  # the background's map row 5, column 6
        m.run(1)
        expected[40:48, 48:56] = 0
        assert np.array_equal(m.screen, expected)
        raw[0xFE00 + 4 * 39 : 0xFE00 + 4 * 40] = [16 + 100, 8 + 120, 1, 0]
        m.run(1)
        expected[100:108, 120:128] = 0
        assert np.array_equal(m.screen, expected)
