import { describe, expect, it } from 'vitest'
import {
  allianceColor,
  fuelText,
  heatStyle,
  securityColor,
  securityText,
  structureStateColor,
} from './mapstyle'

describe('securityColor', () => {
  // Green is high-security as the route planner counts it: 0.45 and up, as 32-bit floats (0.44999999
  // is that float; Neziel's 0.448944 is low, Rayeret's 0.454546 high).
  it.each([
    [1, '#4fd18b'],
    [0.454546, '#4fd18b'],
    [0.45, '#4fd18b'],
    [0.44999999, '#4fd18b'],
    [0.4499999, '#ffd85e'],
    [0.448944, '#ffd85e'],
    [0.01, '#ffd85e'],
    [1e-46, '#ff5b5b'],
    [0, '#ff5b5b'],
    [-0.7, '#ff5b5b'],
  ])('should colour security %s as %s', (s, color) => {
    expect(securityColor(s)).toBe(color)
  })
})

describe('securityText', () => {
  it('should show one decimal, a value just below 0 as 0.0', () => {
    expect([0.9459, 0.45, -0.04, -0.051, 0].map(securityText)).toEqual(['0.9', '0.5', '0.0', '-0.1', '0.0'])
  })
})

describe('allianceColor', () => {
  // 99000001 × 2654435761 exceeds 2^53: the rounded double gives 256, the exact product 241.
  it.each([
    [99000001, 'hsl(256, 62%, 58%)'],
    [1354830081, 'hsl(144, 62%, 58%)'],
    [-5, 'hsl(125, 62%, 58%)'],
    [0, 'hsl(0, 62%, 58%)'],
  ])('should give alliance %s the hue of the double-precision product', (id, color) => {
    expect(allianceColor(id)).toBe(color)
  })
})

describe('fuelText', () => {
  const now = Date.parse('2026-12-15T12:00:00Z')
  it.each([
    ['2026-12-18T12:00:00Z', '3天'],
    ['2026-12-16T00:00:00Z', '1天'],
    ['2026-12-15T23:00:00Z', '燃料已尽'],
    ['2026-12-14T12:00:00Z', '燃料已尽'],
    ['not a date', ''],
    [null, ''],
  ])('should show fuel expiring %s as "%s"', (expires, text) => {
    expect(fuelText(expires, now)).toBe(text)
  })
})

describe('heatStyle', () => {
  it('should scale colour and size with the share of the maximum', () => {
    expect(heatStyle(10, 10)).toEqual({ color: 'rgba(255,30,70,1)', size: 6 })
    const half = heatStyle(5, 10)
    expect(half.color).toBe('rgba(255,85,70,0.675)')
    expect(half.size).toBeCloseTo(3.9, 9)
    expect(heatStyle(50, 10)).toEqual(heatStyle(10, 10))
  })

  it('should grey out systems without kills', () => {
    const grey = { color: 'rgba(90,110,130,0.16)', size: 1.2 }
    expect(heatStyle(0, 1)).toEqual(grey)
    expect(heatStyle(undefined, 10)).toEqual(grey)
  })
})

describe('structureStateColor', () => {
  it('should colour the known states and fall back for the rest', () => {
    const states = ['online', 'shield_vulnerable', 'armor_vulnerable', 'hull_vulnerable', 'anchoring', 'unknown', 'toString']
    expect(states.map(structureStateColor)).toEqual([
      '#4fd18b',
      '#ffab4a',
      '#ff7a4a',
      '#ff5b5b',
      '#5b9cff',
      '#7f96b0',
      '#7f96b0',
    ])
  })
})
