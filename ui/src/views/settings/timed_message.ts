// A message that shows for a while after it was last set (the Settings page's action results).
import { useCallback, useEffect, useRef, useState } from 'react';

export interface Message {
  text: string;
  error: boolean;
}

/** The current message and a setter that shows one for `ms` (a later message restarts the wait). */
export function useTimedMessage(ms: number): [Message | null, (m: Message) => void] {
  const [message, setMessage] = useState<Message | null>(null);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const show = useCallback(
    (m: Message) => {
      window.clearTimeout(timer.current);
      setMessage(m);
      timer.current = window.setTimeout(() => setMessage(null), ms);
    },
    [ms],
  );
  return [message, show];
}
