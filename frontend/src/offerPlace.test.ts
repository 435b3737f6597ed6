import { describe, expect, it } from 'vitest'
import { offerPlace } from './offerPlace'

// A 960×620 window, as the smallest the program allows.
const W = 960
const H = 620

describe('name box offers placement', () => {
  it('should open under the box when the list fits there, above it when it does not', () => {
    const cases = [
      // the position box in the header: under it
      { box: { left: 300, right: 560, top: 14, bottom: 40 }, wanted: 180, h: H, above: false, edge: 42, maxHeight: 220 },
      // the route box at the bottom of the map: above it
      { box: { left: 620, right: 760, top: 560, bottom: 584 }, wanted: 180, h: H, above: true, edge: 62, maxHeight: 220 },
      // a long list, short of room below and with more above: above, scrolling past the cap
      { box: { left: 620, right: 760, top: 400, bottom: 424 }, wanted: 600, h: H, above: true, edge: 222, maxHeight: 220 },
      // a short list that fits below though more room is above: under it
      { box: { left: 620, right: 760, top: 400, bottom: 424 }, wanted: 150, h: H, above: false, edge: 426, maxHeight: 190 },
      // short of room both ways, more below: under it, cut to the room there
      { box: { left: 10, right: 200, top: 100, bottom: 124 }, wanted: 400, h: 300, above: false, edge: 126, maxHeight: 170 },
    ]
    for (const c of cases) {
      const p = offerPlace(c.box, c.wanted, W, c.h)
      expect(p.above, JSON.stringify(c)).toBe(c.above)
      expect(c.above ? p.bottom : p.top, JSON.stringify(c)).toBe(c.edge)
      expect(p.maxHeight, JSON.stringify(c)).toBe(c.maxHeight)
      // inside the window
      if (c.above) expect(p.bottom! + p.maxHeight).toBeLessThanOrEqual(c.h)
      else expect(p.top! + p.maxHeight).toBeLessThanOrEqual(c.h)
    }
  })

  it('should be at least as wide as the box and stay inside the window', () => {
    const narrow = offerPlace({ left: 900, right: 950, top: 560, bottom: 584 }, 100, W, H)
    expect(narrow.width).toBe(200)
    expect(narrow.left + narrow.width).toBeLessThanOrEqual(W - 4)
    const wide = offerPlace({ left: 300, right: 560, top: 14, bottom: 40 }, 100, W, H)
    expect([wide.left, wide.width]).toEqual([300, 260])
  })
})
