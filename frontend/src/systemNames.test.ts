import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createSystemNames, NAMES_PER_CALL, SUGGEST_DELAY_MS, type SystemName } from './systemNames'

const jita: SystemName = { id: 30000142, name: '吉他', en: 'Jita' }
const code: SystemName = { id: 30004759, name: '1DQ1-A', en: '1DQ1-A' }

// A host answering from a table, recording each call; an answer can be held back.
function host(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
  const calls: [string, Record<string, unknown>][] = []
  const call = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    calls.push([cmd, args])
    return (await answer(cmd, args)) as T
  }
  return { calls, call }
}

describe('name box offers', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('should ask once when typing pauses and show what the host offers', async () => {
    const h = host(() => [jita])
    const box = createSystemNames(h.call, false).suggester()
    box.typed('j')
    box.typed('ji')
    box.typed('jit ')
    await vi.advanceTimersByTimeAsync(SUGGEST_DELAY_MS - 1)
    expect(h.calls).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(h.calls).toEqual([['suggest_systems', { text: 'jit' }]])
    expect(box.list.value).toEqual([jita])
  })

  it('should show only the answer to the latest text, and nothing for an empty box', async () => {
    let release: (rows: SystemName[]) => void = () => {}
    const h = host((_cmd, args) =>
      args.text === 'ji' ? new Promise<SystemName[]>((r) => (release = r)) : [code],
    )
    const box = createSystemNames(h.call, false).suggester()
    box.typed('ji')
    await vi.advanceTimersByTimeAsync(SUGGEST_DELAY_MS)
    box.typed('1dq')
    await vi.advanceTimersByTimeAsync(SUGGEST_DELAY_MS)
    release([jita])
    await vi.advanceTimersByTimeAsync(0)
    expect(box.list.value).toEqual([code])

    box.typed('   ')
    await vi.advanceTimersByTimeAsync(SUGGEST_DELAY_MS)
    expect(box.list.value).toEqual([])
    expect(h.calls.length).toBe(2)
  })

  it('should offer nothing but the host\'s refusal when it fails, and ask nothing in preview', async () => {
    const failing = host((_cmd, args) =>
      String(args.text).length > 17 ? Promise.reject('太长了：星系名最多 17 个字') : Promise.reject(new Error('offline')),
    )
    const box = createSystemNames(failing.call, false).suggester()
    box.typed('x'.repeat(192 * 1024))
    await vi.advanceTimersByTimeAsync(SUGGEST_DELAY_MS)
    expect(box.list.value).toEqual([])
    expect(box.refusal.value).toBe('太长了：星系名最多 17 个字')
    // A call that never reached the host says nothing about the name.
    box.typed('ji')
    expect(box.refusal.value).toBe('')
    await vi.advanceTimersByTimeAsync(SUGGEST_DELAY_MS)
    expect(box.refusal.value).toBe('')

    const h = host(() => [jita])
    const preview = createSystemNames(h.call, true)
    preview.suggester().typed('ji')
    await preview.learn([jita.id])
    await vi.advanceTimersByTimeAsync(SUGGEST_DELAY_MS)
    expect(h.calls).toEqual([])
  })
})

describe('hover titles', () => {
  it('should ask for each system once and give its English name where it differs from the label', async () => {
    const h = host((_cmd, args) => (args.ids as number[]).map((id) => (id === jita.id ? jita : code)))
    const names = createSystemNames(h.call, false)
    expect(names.title(jita.id, '吉他')).toBeUndefined()
    await names.learn([jita.id, code.id, jita.id, null, undefined])
    await names.learn([jita.id])
    expect(h.calls).toEqual([['system_names', { ids: [jita.id, code.id] }]])
    expect(names.title(jita.id, '吉他')).toBe('Jita')
    expect(names.title(code.id, '1DQ1-A')).toBeUndefined()
    expect(names.title(null, '吉他')).toBeUndefined()
  })

  it('should ask in parts the host takes, and again after a failure', async () => {
    let fail = true
    const h = host((_cmd, args) => {
      if (fail) return Promise.reject('断开')
      return (args.ids as number[]).map((id) => ({ id, name: `名${id}`, en: `N${id}` }))
    })
    const names = createSystemNames(h.call, false)
    await names.learn([1])
    fail = false
    const ids = Array.from({ length: NAMES_PER_CALL + 1 }, (_, i) => i + 1)
    await names.learn(ids)
    expect(h.calls.map(([, a]) => (a.ids as number[]).length)).toEqual([1, NAMES_PER_CALL, 1])
    expect(names.title(1, '名1')).toBe('N1')
    expect(names.title(NAMES_PER_CALL + 1, 'x')).toBe(`N${NAMES_PER_CALL + 1}`)
  })
})
