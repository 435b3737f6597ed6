import { describe, expect, it } from 'vitest'
import { createMapSource } from './mapsource'
import { previewThreatIds, previewUniverse } from './preview'

describe('previewUniverse', () => {
  it('should generate six clusters of 260 systems from seed 7', () => {
    const doc = previewUniverse()
    expect(doc.version).toBe(1)
    expect(doc.systems).toHaveLength(1560)
    expect(doc.edges).toHaveLength(780)
    // The generator's first values: the first cluster's centre, then the first system's
    // angle, distance and security draws.
    const values: number[] = []
    for (let v = 7, i = 0; i < 6; i++) values.push((v = (v * 16807) % 2147483647) / 2147483647)
    const [cx, cy, angle, dist, sec, sec2] = values
    const r = Math.sqrt(dist) * 160
    expect(doc.systems[0]).toEqual([
      0,
      expect.closeTo((cx - 0.5) * 1800 + Math.cos(angle * 2 * Math.PI) * r, 9),
      expect.closeTo((cy - 0.5) * 1800 + Math.sin(angle * 2 * Math.PI) * r, 9),
      sec < 0.55 ? 0.4 : sec2 < 0.5 ? -0.2 : 0.7,
      '系统0-0',
    ])
    expect(doc.systems[261].slice(0, 1).concat(doc.systems[261][4])).toEqual([1001, '系统1-1'])
    expect(new Set(doc.systems.map((s) => s[3]))).toEqual(new Set([0.4, -0.2, 0.7]))
    expect(doc.edges.slice(0, 2)).toEqual([[0, 1], [2, 3]])
    expect(previewUniverse()).toEqual(doc)
    expect(previewThreatIds()).toEqual([3, 9])
  })
})

describe('createMapSource', () => {
  it('should make no host call in preview mode', async () => {
    const calls: string[] = []
    const call = async <T>(cmd: string): Promise<T> => {
      calls.push(cmd)
      return null as T
    }
    const maps = createMapSource(call, String, true)
    expect(((await maps.universeMap()) as { systems: unknown[] }).systems).toHaveLength(1560)
    await expect(maps.route('Amarr', 'none', false)).rejects.toBe('浏览器预览模式')
    await expect(maps.sovMap()).rejects.toBe('浏览器预览模式')
    expect(maps.threatIds([])).toEqual([3, 9])
    expect(calls).toEqual([])
  })

  it('should pass the arguments the host expects', async () => {
    const calls: [string, unknown][] = []
    const call = async <T>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
      calls.push([cmd, args])
      return null as T
    }
    const maps = createMapSource(call, String, false)
    await Promise.all([maps.universeMap(), maps.sovMap(), maps.heatMap(), maps.heatTrends(), maps.esiStructures(), maps.route('3-D', 'low', true)])
    expect(calls).toEqual([
      ['universe_map', undefined],
      ['sov_map', { force: null }],
      ['heat_map', { force: null }],
      ['heat_trends', { minutes: 60 }],
      ['esi_structures', {}],
      ['route', { from: null, to: '3-D', avoid: 'low', bridges: true }],
    ])
    expect(maps.threatIds([{ system: 'A', systemId: 42, jumps: 1, count: null, confidence: null, level: 'warn' }])).toEqual([42])
  })
})
