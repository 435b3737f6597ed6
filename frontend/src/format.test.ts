import { describe, expect, it } from 'vitest'
import { levelWord, percentText, serverTitle, sideBorder, threatBorder } from './format'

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
