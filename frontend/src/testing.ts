import {
  HostUnreachable,
  isRefused,
  isUnreachable,
  type CallOptions,
  type EventHandler,
  type Transport,
} from './bridge'
import type { Bridge } from './scanor'
import type { FeedEntry } from './types'

// A feed row for tests; `n` makes rows tell apart.
export function row(n: number, extra: Partial<FeedEntry> = {}): FeedEntry {
  return {
    at: `12:00:${String(n % 60).padStart(2, '0')}`,
    channel: '情报',
    speaker: 'pilot',
    text: `J5A-IX ${n}红 堵门`,
    system: 'J5A-IX',
    systemId: 30000000 + n,
    count: n,
    hostile: true,
    action: '堵门',
    confidence: 0.83,
    jumps: 2,
    ...extra,
  }
}

export type Body = (args: Record<string, unknown>) => unknown

// A body that never answers: a program that is stopped or stuck.
export const never: Body = () => new Promise<never>(() => {})

// A scripted host: each command answers from `bodies`; a missing one fails as the host does. A
// call with a time bound is given up as the bridge does, rejected as unreachable once it is past.
export class ScriptedHost implements Bridge {
  calls: [string, Record<string, unknown>][] = []
  // The time bound of each call, in the order of `calls` (undefined: none).
  bounds: (number | undefined)[] = []
  // Calls still waiting for their answer.
  waiting = 0
  // Calls of each command that have had their answer or were given up.
  settled = new Map<string, number>()
  handlers = new Map<number, [string, EventHandler]>()
  reopened = 0
  private nextId = 1

  constructor(public bodies: Record<string, Body>, private kind: Transport = 'browser') {}

  transport(): Transport {
    return this.kind
  }
  async invoke<T>(cmd: string, args: Record<string, unknown> = {}, options: CallOptions = {}): Promise<T> {
    this.calls.push([cmd, args])
    this.bounds.push(options.timeoutMs)
    const body = this.bodies[cmd]
    if (!body) throw `Command ${cmd} not found`
    this.waiting += 1
    try {
      const answer = Promise.resolve(body(args) as T)
      if (options.timeoutMs === undefined) return await answer
      let timer: ReturnType<typeof setTimeout> | undefined
      const late = new Promise<never>((_, reject) => {
        timer = setTimeout(() => reject(new HostUnreachable()), options.timeoutMs)
      })
      try {
        return await Promise.race([answer, late])
      } finally {
        clearTimeout(timer)
      }
    } finally {
      this.waiting -= 1
      this.settled.set(cmd, (this.settled.get(cmd) ?? 0) + 1)
    }
  }
  // The time bound the last call of `cmd` had.
  bound(cmd: string): number | undefined {
    for (let i = this.calls.length - 1; i >= 0; i--) if (this.calls[i][0] === cmd) return this.bounds[i]
    return undefined
  }
  reopenEvents(): void {
    this.reopened += 1
  }
  async listen(name: string, handler: EventHandler): Promise<number> {
    const id = this.nextId++
    this.handlers.set(id, [name, handler])
    return id
  }
  async unlisten(id: number): Promise<void> {
    this.handlers.delete(id)
  }
  appVersion(options: CallOptions = {}): Promise<string> {
    return this.invoke<string>('plugin:app|version', {}, options)
  }
  errorText(e: unknown): string {
    return String(e)
  }
  isRefused(e: unknown): boolean {
    return isRefused(e)
  }
  isUnreachable(e: unknown): boolean {
    return isUnreachable(e)
  }
  emit(name: string, payload: unknown): void {
    for (const [n, h] of this.handlers.values()) if (n === name) h(payload)
  }
  names(): string[] {
    return this.calls.map(([c]) => c)
  }
  count(cmd: string): number {
    return this.names().filter((c) => c === cmd).length
  }
}
