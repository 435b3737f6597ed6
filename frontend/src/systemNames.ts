// System names on the page: what the host offers for a name being typed into a name box, and the
// English names behind the Chinese labels shown (their hover titles). Nothing is asked at rest:
// a box asks only while it is typed in, and a label's English name is asked once per system.
import { reactive, ref, type Ref } from 'vue'

type Call = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>

export interface SystemName {
  id: number
  name: string
  en: string
}

// How long typing must pause before the host is asked, so that a burst of keys is one call.
export const SUGGEST_DELAY_MS = 150
// The host answers at most this many ids per call.
export const NAMES_PER_CALL = 500

export interface Suggester {
  list: Ref<SystemName[]>
  // Why the host would not take the text as a name (too long to be one); empty otherwise.
  refusal: Ref<string>
  typed(text: string): void
  clear(): void
}

export function createSystemNames(call: Call, preview: boolean) {
  const english = reactive(new Map<number, string>())
  const asked = new Set<number>()

  function remember(rows: readonly SystemName[]): void {
    for (const r of rows) english.set(r.id, r.en)
  }

  // One name box's offers. Only the answer to the latest text is shown.
  function suggester(): Suggester {
    const list = ref<SystemName[]>([])
    const refusal = ref('')
    let timer: ReturnType<typeof setTimeout> | null = null
    let asking = 0

    function clear(): void {
      if (timer !== null) clearTimeout(timer)
      timer = null
      asking += 1
      list.value = []
      refusal.value = ''
    }

    function typed(text: string): void {
      clear()
      const wanted = text.trim()
      if (!wanted || preview) return
      const mine = asking
      timer = setTimeout(async () => {
        timer = null
        try {
          const rows = await call<SystemName[]>('suggest_systems', { text: wanted })
          if (mine !== asking) return
          list.value = rows
          remember(rows)
        } catch (e) {
          if (mine !== asking) return
          list.value = []
          // The host's own answer is a text; a call that never reached it says nothing about the name.
          refusal.value = typeof e === 'string' ? e : ''
        }
      }, SUGGEST_DELAY_MS)
    }

    return { list, refusal, typed, clear }
  }

  // Asks for the English names of the systems not asked for yet.
  async function learn(ids: readonly (number | null | undefined)[]): Promise<void> {
    if (preview) return
    const fresh = [...new Set(ids)].filter((id): id is number => typeof id === 'number' && !asked.has(id))
    for (let at = 0; at < fresh.length; at += NAMES_PER_CALL) {
      const part = fresh.slice(at, at + NAMES_PER_CALL)
      for (const id of part) asked.add(id)
      try {
        remember(await call<SystemName[]>('system_names', { ids: part }))
      } catch {
        // Asked again when the label is shown next.
        for (const id of part) asked.delete(id)
      }
    }
  }

  // The hover title of a system's label: its English name where that differs from the label.
  function title(id: number | null | undefined, label: string | null | undefined): string | undefined {
    if (typeof id !== 'number') return undefined
    const en = english.get(id)
    return en && en !== label ? en : undefined
  }

  return { suggester, learn, title }
}

export type SystemNames = ReturnType<typeof createSystemNames>
