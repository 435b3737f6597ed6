import { describe, expect, it } from 'vitest'
import {
  NO_UPDATE_SERVICE,
  breakPieces,
  levelWord,
  percentText,
  playerText,
  serverTitle,
  sideBorder,
  threatBorder,
} from './format'

describe('format', () => {
  it.each([
    [0.83, '83%'],
    [0.825, '83%'],
    [1, '100%'],
    [0, '0%'],
    [null, ''],
    [Number.NaN, ''],
  ])('should show confidence %s as "%s"', (c, text) => {
    expect(percentText(c)).toBe(text)
  })

  it('should colour borders by side and by level', () => {
    expect([true, false, null].map(sideBorder)).toEqual(['var(--red)', 'var(--green)', '#2b3c53'])
    expect(['critical', 'warn', 'watch'].map(threatBorder)).toEqual([
      'var(--red)',
      'var(--orange)',
      'var(--yellow)',
    ])
  })

  it('should word levels and server tooltips', () => {
    expect([levelWord('critical'), levelWord('warn')]).toEqual(['紧急', '警告'])
    expect(serverTitle('宁静', true)).toBe('切换到宁静')
    expect(serverTitle('宁静', false)).toBe('宁静 缺少地图库')
  })
})

describe('playerText', () => {
  it.each([
    ['更新服务器地址未设置：请设置环境变量 VELKSCANOR_UPDATE_HOST', NO_UPDATE_SERVICE],
    ['更新签名公钥未设置：请设置环境变量 VELKSCANOR_UPDATE_PUBKEY', NO_UPDATE_SERVICE],
    ['拉取主权数据失败：宁静 ESI 地址未设置：请设置环境变量 VELKSCANOR_ESI_TQ', '拉取主权数据失败：这个版本没有配置宁静 ESI 地址'],
    ['一键授权的应用 ID未设置：请设置环境变量 VELKSCANOR_QUICK_CLIENT_ID', '这个版本没有配置一键授权的应用 ID'],
    ['拉取主权数据失败：找不到服务器 esi.evetech.net（域名解析失败）', '拉取主权数据失败：找不到服务器 esi.evetech.net（域名解析失败）'],
  ])('should never name an environment variable: %s', (host, shown) => {
    expect(playerText(host)).toBe(shown)
    expect(playerText(host)).not.toMatch(/VELKSCANOR_|环境变量/)
  })
})

describe('breakPieces', () => {
  it('should cut host names after their dots and slashes only, and keep every character', () => {
    const text = '拉取主权数据失败：找不到服务器 esi.evetech.net（域名解析失败）。请重试'
    expect(breakPieces(text)).toEqual(['拉取主权数据失败：找不到服务器 esi.', 'evetech.', 'net（域名解析失败）。请重试'])
    expect(breakPieces('https://developers.eveonline.com')).toEqual(['https://', 'developers.', 'eveonline.', 'com'])
    expect(breakPieces('v1.0.25').join('')).toBe('v1.0.25')
  })
})
