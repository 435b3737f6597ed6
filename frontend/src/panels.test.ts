import { describe, expect, it } from 'vitest'
import {
  beginCheck,
  beginInstall,
  channelRows,
  defaultCallback,
  failCheck,
  failInstall,
  finishInstall,
  finishCheck,
  jumpValue,
  linkStatusLine,
  toggledChannels,
  updateTone,
  usageText,
  type UpdateView,
} from './panels'
import { NO_UPDATE_SERVICE } from './format'
import type { ChannelRow, EsiStatus } from './types'

describe('defaultCallback', () => {
  const site = 'https://esi.example.cn'
  it.each([
    ['tq', 'dawn', 'http://127.0.0.1:17890/callback'],
    ['dawn', 'tq', 'https://esi.example.cn/ui/oauth2-redirect.html'],
    ['serenity', 'tq', 'https://esi.example.cn/ui/oauth2-redirect.html'],
    // No server from the host yet: the page's server decides.
    ['', 'tq', 'http://127.0.0.1:17890/callback'],
    [undefined, 'tq', 'http://127.0.0.1:17890/callback'],
    [undefined, 'dawn', 'https://esi.example.cn/ui/oauth2-redirect.html'],
  ])('should propose for link server %s on page server %s: %s', (link, page, want) => {
    expect(defaultCallback(link, page, site)).toBe(want)
  })

  it('should not double the slash of a site given with one', () => {
    expect(defaultCallback('dawn', 'dawn', 'http://127.0.0.1:9/')).toBe('http://127.0.0.1:9/ui/oauth2-redirect.html')
  })

  it('should use the NetEase web API host by default', () => {
    expect(defaultCallback('dawn', 'dawn')).toBe('https://ali-esi.evepc.163.com/ui/oauth2-redirect.html')
  })
})

describe('usageText', () => {
  it('should compose the usage line, and nothing while the counters are unknown', () => {
    expect(usageText({ activeDays: 3, totalIntel: 1024, totalAlerts: 0 })).toBe('已使用 3 天 · 情报 1024 条 · 提醒 0 次')
    expect(usageText(null)).toBe('')
  })
})

describe('jumpValue', () => {
  it.each([
    ['3', 0, 6, 3],
    [' 0 ', 0, 6, 0],
    ['06', 0, 6, 6],
    ['', 0, 6, null],
    ['   ', 0, 6, null],
    ['2.5', 0, 6, null],
    ['2.0', 0, 6, null],
    ['1e1', 1, 9, null],
    ['-1', 0, 6, null],
    ['7', 0, 6, null],
    ['0', 1, 9, null],
    ['9', 1, 9, 9],
    ['256', 1, 9, null],
  ])('should read %j within %i..%i as %s', (raw, min, max, want) => {
    expect(jumpValue(raw, min, max)).toBe(want)
  })
})

describe('channelRows', () => {
  const channels: ChannelRow[] = [
    { name: '情报A', lines: 5, auto: true, enabled: true },
    { name: 'Corp', lines: 2, auto: false, enabled: false },
    { name: 'Fleet', lines: 0, auto: false, enabled: true },
  ]
  const view = (all: boolean, picked: string[]) =>
    channelRows(channels, { alertAllChannels: all, intelChannels: picked }).map((r) => [r.name, r.checked, r.disabled])

  it('should check auto and picked channels, ignoring the host enabled key, and lock auto ones', () => {
    expect(view(false, ['Corp'])).toEqual([
      ['情报A', true, true],
      ['Corp', true, false],
      ['Fleet', false, false],
    ])
  })

  it('should check and lock every row while all channels alert, and restore them after', () => {
    expect(view(true, [])).toEqual([
      ['情报A', true, true],
      ['Corp', true, true],
      ['Fleet', true, true],
    ])
    expect(view(false, []).map((r) => r[1])).toEqual([true, false, false])
  })

  it('should list only the first 8 channels', () => {
    const many = Array.from({ length: 11 }, (_, i) => ({ name: `c${i}`, lines: i, auto: false }))
    const rows = channelRows(many, { alertAllChannels: false, intelChannels: [] })
    expect(rows.map((r) => r.name)).toEqual(['c0', 'c1', 'c2', 'c3', 'c4', 'c5', 'c6', 'c7'])
  })

  it('should add a ticked name once and drop an unticked one', () => {
    expect(toggledChannels(['A'], 'B', true)).toEqual(['A', 'B'])
    expect(toggledChannels(['A', 'B'], 'B', true)).toEqual(['A', 'B'])
    expect(toggledChannels(['A', 'B'], 'A', false)).toEqual(['B'])
    expect(toggledChannels(undefined, 'A', true)).toEqual(['A'])
  })
})

describe('update state', () => {
  const fresh = (): UpdateView => ({ updateState: 'idle', updateMessage: '', updateOffer: null })
  const offer = { current: '1.0.25', version: '1.1.0', notes: null as unknown as string }

  it('should go checking → available with the offer, for either kind of check', () => {
    for (const manual of [true, false]) {
      const v = fresh()
      beginCheck(v)
      expect(v).toMatchObject({ updateState: 'checking', updateMessage: '正在检查…' })
      finishCheck(v, offer, manual)
      expect(v).toEqual({ updateState: 'available', updateMessage: '发现新版本 1.1.0', updateOffer: offer })
      expect(updateTone(v.updateState)).toBe('cyan')
    }
  })

  it.each([
    [true, '已经是最新版本', '检查失败：网络错误'],
    [false, '', ''],
  ])('should report no update and failures only for a manual check (manual %s)', (manual, none, failed) => {
    const v = fresh()
    beginCheck(v)
    finishCheck(v, null, manual)
    expect(v).toMatchObject({ updateState: 'idle', updateMessage: none })
    beginCheck(v)
    failCheck(v, '网络错误', manual)
    expect(v).toMatchObject({ updateState: 'error', updateMessage: failed })
    expect(updateTone(v.updateState)).toBe('red')
  })

  it('should say that the build has no update service, not in red and also after the silent check', () => {
    for (const manual of [true, false]) {
      const v = fresh()
      beginCheck(v)
      failCheck(v, NO_UPDATE_SERVICE, manual)
      expect(v).toMatchObject({ updateState: 'unavailable', updateMessage: NO_UPDATE_SERVICE })
      expect(updateTone(v.updateState)).toBe('muted')
    }
    const v = fresh()
    failInstall(v, NO_UPDATE_SERVICE)
    expect(v).toMatchObject({ updateState: 'unavailable', updateMessage: NO_UPDATE_SERVICE })
  })

  it('should go downloading and then error with the install failure', () => {
    const v = fresh()
    finishCheck(v, offer, false)
    beginInstall(v)
    expect(v).toMatchObject({ updateState: 'downloading', updateMessage: '正在下载…' })
    expect(updateTone(v.updateState)).toBe('muted')
    failInstall(v, 'Download request failed with status: 404 Not Found')
    expect(v).toMatchObject({
      updateState: 'error',
      updateMessage: '更新失败：Download request failed with status: 404 Not Found',
    })
  })

  it('should go from downloading to restarting once installed', () => {
    const v = fresh()
    beginInstall(v)
    finishInstall(v)
    expect(v).toMatchObject({ updateState: 'restarting', updateMessage: '安装完成，准备重启' })
    expect(updateTone(v.updateState)).toBe('cyan')
  })
})

describe('linkStatusLine', () => {
  const link = (extra: Partial<EsiStatus>): EsiStatus => ({
    bound: false,
    character: '',
    characterId: 0,
    corporationId: 0,
    clientId: '',
    ...extra,
  })
  it('should name the character when bound, else the server label or 曙光', () => {
    expect(linkStatusLine(link({ bound: true, character: 'Pilot One', serverLabel: '宁静' }))).toBe('已绑定：Pilot One')
    expect(linkStatusLine(link({ serverLabel: '宁静' }))).toBe('未绑定 · 当前 宁静')
    expect(linkStatusLine(link({ serverLabel: '' }))).toBe('未绑定 · 当前 曙光')
  })
})
